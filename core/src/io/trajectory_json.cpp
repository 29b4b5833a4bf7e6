// The trajectory's JSON format:
//
//   {"format": "tarvox.trajectory", "version": 1, "id": "...", "motion": "...",
//    "degrees_of_freedom": 7, "duration": 1.5, "times": [...],
//    "positions": [[...], ...], "velocities": [[...], ...], "accelerations": [[...], ...]}
//
// Every double is written by nlohmann-json in the shortest form that reads back
// to the same value, and read back with correct rounding, so a round trip is
// exact to the bit.
#include "tarvox/io/trajectory_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"
#include "tarvox/io/atomic_write.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {

namespace {

constexpr const char* category = errors::trajectory;
constexpr const char* format_name = "tarvox.trajectory";
constexpr int format_version = 1;

using nlohmann::json;

[[noreturn]] void fail(const std::string& message) {
    // The parser quotes what it read, which need not be valid UTF-8.
    throw TarvoxError(category, "Cannot read the trajectory JSON: " + printable(message));
}

// Reads the document event by event straight into a trajectory, without
// building nlohmann's tree of values first (which would cost an allocation per
// number). Unknown keys are skipped; a key given twice counts once, its last value.
class Reader final : public nlohmann::json_sax<json> {
public:
    explicit Reader(Trajectory& trajectory) : t_(trajectory) {}

    //! Throws unless every key of the format was there.
    void finish() const {
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!seen_[k]) fail(std::string("it has no \"") + keys[k] + "\".");
        if (format_ != format_name || version_ != format_version)
            fail(std::string("it is not a trajectory of format \"") + format_name + "\" version " +
                 std::to_string(format_version) + ".");
    }

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t value) override {
        if (value >= 0) return number_unsigned(static_cast<number_unsigned_t>(value));
        if (field_ == Field::version) version_ = -1;
        return number(static_cast<double>(value), "a negative integer");
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (skipping()) return true;
        if (depth_ == 1 && field_ == Field::degrees_of_freedom) {
            t_.degrees_of_freedom = static_cast<std::size_t>(value);
            return done();
        }
        if (depth_ == 1 && field_ == Field::version) {
            version_ =
                value == static_cast<number_unsigned_t>(format_version) ? format_version : -1;
            return done();
        }
        return number(static_cast<double>(value), "an integer");
    }
    bool number_float(number_float_t value, const string_t&) override {
        return number(value, "a number with a fraction");
    }
    bool string(string_t& value) override {
        if (skipping()) return true;
        if (depth_ == 1) {
            switch (field_) {
                case Field::format:
                    format_ = std::move(value);
                    return done();
                case Field::id:
                    t_.id = std::move(value);
                    return done();
                case Field::motion:
                    t_.motion = std::move(value);
                    return done();
                case Field::unknown:
                    return done();
                default:
                    break;
            }
        }
        return wrong("a text");
    }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool start_object(std::size_t) override {
        if (skipping() || (depth_ == 1 && field_ == Field::unknown)) return ++skip_, true;
        if (depth_ != 0) return wrong("an object");
        depth_ = 1;
        return true;
    }
    bool key(string_t& name) override {
        if (skipping()) return true;
        field_ = Field::unknown;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (name == keys[k]) {
                field_ = static_cast<Field>(k);
                seen_[k] = true;
            }
        if (field_ == Field::times) t_.times.clear();
        if (std::vector<Config>* r = rows()) r->clear();
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) return --skip_ == 0 ? done() : true;
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping() || (depth_ == 1 && field_ == Field::unknown)) return ++skip_, true;
        if (depth_ == 0) fail("it must be an object.");
        if (depth_ == 1 && (field_ == Field::times || rows() != nullptr)) return ++depth_, true;
        if (depth_ == 2 && rows() != nullptr) {
            rows()->emplace_back().reserve(std::min<std::size_t>(t_.degrees_of_freedom, 64));
            return ++depth_, true;
        }
        return wrong("a list");
    }
    bool end_array() override {
        if (skip_ > 0) return --skip_ == 0 ? done() : true;
        return --depth_ == 1 ? done() : true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        fail(e.what());
    }

private:
    // The keys of the format, in the order of Field.
    static constexpr std::array<const char*, 10> keys = {
        "format",   "version", "id",        "motion",     "degrees_of_freedom",
        "duration", "times",   "positions", "velocities", "accelerations"};
    enum class Field {
        format,
        version,
        id,
        motion,
        degrees_of_freedom,
        duration,
        times,
        positions,
        velocities,
        accelerations,
        unknown,
        none
    };

    bool skipping() const { return skip_ > 0; }
    bool done() {
        field_ = Field::none;
        return true;
    }
    std::vector<Config>* rows() {
        switch (field_) {
            case Field::positions:
                return &t_.positions;
            case Field::velocities:
                return &t_.velocities;
            case Field::accelerations:
                return &t_.accelerations;
            default:
                return nullptr;
        }
    }
    bool scalar(const char* what) {
        if (skipping()) return true;
        if (depth_ == 1 && field_ == Field::unknown) return done();
        return wrong(what);
    }
    bool number(double value, const char* what) {
        if (skipping()) return true;
        if (depth_ == 1 && field_ == Field::duration) {
            t_.duration = value;
            return done();
        }
        if (depth_ == 2 && field_ == Field::times) {
            t_.times.push_back(value);
            return true;
        }
        if (depth_ == 3 && rows() != nullptr) {
            rows()->back().push_back(value);
            return true;
        }
        if (depth_ == 1 && field_ == Field::version) return done();  // a version, but not ours
        return scalar(what);
    }
    [[noreturn]] bool wrong(const char* what) const {
        if (depth_ == 0) fail("it must be an object.");
        const std::size_t k = static_cast<std::size_t>(field_);
        fail(std::string("\"") + (k < keys.size() ? keys[k] : "?") + "\" holds " + what +
             " where " + expected() + " belongs.");
    }
    const char* expected() const {
        switch (field_) {
            case Field::format:
            case Field::id:
            case Field::motion:
                return "a text";
            case Field::version:
            case Field::degrees_of_freedom:
                return "a non-negative integer";
            case Field::duration:
                return "a number";
            case Field::times:
                return "a list of numbers";
            default:
                return "a list of lists of numbers";
        }
    }

    Trajectory& t_;
    Field field_{Field::none};
    int depth_{0};         // containers open: 1 inside the document, 2 in a list, 3 in a row
    std::size_t skip_{0};  // containers open inside the value of an unknown key
    std::array<bool, 10> seen_{};
    std::string format_;
    int version_{-1};
};

// What the format asks beyond a well-formed trajectory: times from zero on
// and a duration that is the last time (0 without samples), within rounding.
void check_times(const Trajectory& t, void (*refuse)(const std::string&)) {
    if (!t.times.empty() && t.times.front() < 0.0)
        refuse("its first time is " + std::to_string(t.times.front()) +
               ", but times start at 0 or later.");
    const double last = t.times.empty() ? 0.0 : t.times.back();
    if (!(std::abs(t.duration - last) <= 1e-9 * std::max(1.0, std::abs(last))))
        refuse("its duration " + std::to_string(t.duration) + " is not its last time " +
               std::to_string(last) + ".");
}

[[noreturn]] void refuse_to_write(const std::string& message) {
    throw TarvoxError(category, "Cannot write the trajectory as JSON: " + message);
}

// Reads a document given as JSON text or as CBOR bytes (the form in which a
// document held by nlohmann-json is handed to the same reader).
template <class Input>
Trajectory read(Input&& input, json::input_format_t format) {
    Trajectory trajectory;
    Reader reader(trajectory);
    json::sax_parse(std::forward<Input>(input), &reader, format);
    reader.finish();
    trajectory.check();
    check_times(trajectory, fail);
    return trajectory;
}

}  // namespace

void to_json(nlohmann::json& document, const Trajectory& trajectory) {
    trajectory.check();
    check_times(trajectory, refuse_to_write);
    document = json::object();
    document["format"] = format_name;
    document["version"] = format_version;
    document["id"] = trajectory.id;
    document["motion"] = trajectory.motion;
    document["degrees_of_freedom"] = trajectory.degrees_of_freedom;
    document["duration"] = trajectory.duration;
    document["times"] = trajectory.times;
    document["positions"] = trajectory.positions;
    document["velocities"] = trajectory.velocities;
    document["accelerations"] = trajectory.accelerations;
}

void from_json(const nlohmann::json& document, Trajectory& trajectory) {
    trajectory = read(json::to_cbor(document), json::input_format_t::cbor);
}

std::string Trajectory::to_json() const {
    json document;
    tarvox::to_json(document, *this);
    // Invalid UTF-8 in id or motion is written escaped rather than refused.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Trajectory::to_json_file(const std::filesystem::path& file) const {
    io::write_file_atomically(file, to_json(), category);
}

Trajectory Trajectory::from_json(const std::string& text) {
    return read(text, json::input_format_t::json);
}

Trajectory Trajectory::from_json_file(const std::filesystem::path& file) {
    const auto read = read_regular_file(file);
    if (!read.ok())
        throw TarvoxError(category, "Cannot open the trajectory file '" + file.string() +
                                        "': " + read.failure + ".");
    try {
        return from_json(read.text);
    } catch (const TarvoxError& e) {
        throw TarvoxError(category, "'" + file.string() + "': " + e.message);
    }
}

}  // namespace tarvox
