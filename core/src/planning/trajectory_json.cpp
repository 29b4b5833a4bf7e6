// The trajectory's JSON format:
//
//   {"format": "tarvox.trajectory", "version": 1, "id": "...", "motion": "...",
//    "degrees_of_freedom": 7, "duration": 1.5, "times": [...],
//    "positions": [[...], ...], "velocities": [[...], ...], "accelerations": [[...], ...]}
//
// Every double is written by nlohmann-json in the shortest form that reads back
// to the same value, and read back with correct rounding, so a round trip is
// exact to the bit.
#include <string>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/io/atomic_write.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {

namespace {

// Every error thrown in this file carries this category; the format name and version are written
// by to_json and must match exactly in from_json, so a document of any other version is refused
// rather than read.
constexpr const char* category = "trajectory";
constexpr const char* format_name = "tarvox.trajectory";
constexpr int format_version = 1;

using nlohmann::json;

// Looks up a required key and throws a TarvoxError naming it when it is absent; that is not a json
// exception, so it passes through from_json's catch with its own message.
const json& member(const json& document, const char* key) {
    const auto it = document.find(key);
    if (it == document.end())
        throw TarvoxError(category, std::string("The trajectory JSON has no \"") + key + "\".");
    return *it;
}

// Anything but an array under the key is refused with its own message, while a row that does not
// convert to Config throws a json exception, which from_json reports as unreadable.
std::vector<Config> rows(const json& document, const char* key) {
    const json& value = member(document, key);
    if (!value.is_array())
        throw TarvoxError(category, std::string("\"") + key + "\" must be a list of lists.");
    std::vector<Config> result;
    result.reserve(value.size());
    for (const json& row : value) result.push_back(row.get<Config>());
    return result;
}

}  // namespace

// Runs check first, so a trajectory it rejects never reaches the text; with nlohmann::json's
// default map-backed objects the keys come out sorted alphabetically, not in the order assigned
// here.
std::string Trajectory::to_json() const {
    check();
    json document = json::object();
    document["format"] = format_name;
    document["version"] = format_version;
    document["id"] = id;
    document["motion"] = motion;
    document["degrees_of_freedom"] = degrees_of_freedom;
    document["duration"] = duration;
    document["times"] = times;
    document["positions"] = positions;
    document["velocities"] = velocities;
    document["accelerations"] = accelerations;
    // Invalid UTF-8 in id or motion is written escaped rather than refused.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Trajectory::to_json_file(const std::filesystem::path& file) const {
    io::write_file_atomically(file, to_json(), category);
}

// Parse errors and failed conversions surface as json exceptions and are rewrapped below, while
// TarvoxErrors from member, rows and the checks here leave unchanged.
Trajectory Trajectory::from_json(const std::string& text) {
    Trajectory trajectory;
    try {
        const json document = json::parse(text);
        if (!document.is_object())
            throw TarvoxError(category, "The trajectory JSON must be an object.");
        if (member(document, "format") != format_name ||
            member(document, "version") != format_version)
            throw TarvoxError(category, std::string("The JSON is not a trajectory of format \"") +
                                            format_name + "\" version " +
                                            std::to_string(format_version) + ".");
        const json& dofs = member(document, "degrees_of_freedom");
        // A JSON integer of zero or more parses as unsigned, so 7 passes while -1 and 7.0 are
        // refused.
        if (!dofs.is_number_unsigned())
            throw TarvoxError(category,
                              "\"degrees_of_freedom\" must be a non-negative integer.");
        trajectory.degrees_of_freedom = dofs.get<std::size_t>();
        trajectory.id = member(document, "id").get<std::string>();
        trajectory.motion = member(document, "motion").get<std::string>();
        trajectory.duration = member(document, "duration").get<double>();
        trajectory.times = member(document, "times").get<std::vector<double>>();
        trajectory.positions = rows(document, "positions");
        trajectory.velocities = rows(document, "velocities");
        trajectory.accelerations = rows(document, "accelerations");
    } catch (const json::exception& e) {
        throw TarvoxError(category, std::string("Cannot read the trajectory JSON: ") + e.what());
    }
    // Runs outside the try, so the finished trajectory is judged as a whole and any error it
    // throws keeps its own message.
    trajectory.check();
    return trajectory;
}

// Errors from from_json get the path in front, as in "'run.json': The trajectory JSON has no
// "id"."; read_file runs before the try, so its errors are not rewrapped.
Trajectory Trajectory::from_json_file(const std::filesystem::path& file) {
    const std::string text = io::read_file(file, category);
    try {
        return from_json(text);
    } catch (const TarvoxError& e) {
        throw TarvoxError(category, "'" + file.string() + "': " + e.message);
    }
}

}  // namespace tarvox
