#include "tarvox/robots/urdf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include <console_bridge/console.h>
#include <expat.h>
#include <urdf_parser/urdf_parser.h>

#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"

namespace tarvox::robots {

namespace {

constexpr const char* category = errors::urdf;

[[noreturn]] void fail(const std::string& source, const std::string& reason) {
    throw TarvoxError(category, "cannot load URDF " + source + ": " + reason);
}

// urdfdom reports why a description is rejected only through console_bridge's
// log, and returns an empty model. While it parses, a handler of our own takes
// the error lines instead of letting them reach standard error. The handler is
// process-global in console_bridge, hence the lock around every parse.
class CollectErrors : public console_bridge::OutputHandler {
public:
    void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override {
        if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR) errors.push_back(text);
    }
    std::vector<std::string> errors;
};

std::mutex& parse_mutex() {
    static std::mutex m;
    return m;
}

// Real robot descriptions nest a handful of elements deep and stay within a few
// megabytes; both bounds leave ample room for them.
constexpr int max_nesting_depth = 256;
constexpr std::uintmax_t max_file_size = 64ull * 1024 * 1024;

// urdfdom's XML parser (TinyXML) descends recursively and has no depth bound of
// its own: a deeply nested document overflows the stack. Expat parses without
// recursion, so it checks the document first: well-formed, and no element
// nested deeper than the bound. Returns the reason for refusing, or nothing.
std::optional<std::string> check_xml(const std::string& xml) {
    struct State {
        XML_Parser parser;
        int depth = 0;
        bool too_deep = false;
    };
    const auto parser = XML_ParserCreate(nullptr);
    if (!parser) throw std::bad_alloc();
    State state{parser};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) {
            auto& s = *static_cast<State*>(data);
            if (++s.depth > max_nesting_depth) {
                s.too_deep = true;
                XML_StopParser(s.parser, XML_FALSE);
            }
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    const auto status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    std::optional<std::string> reason;
    if (state.too_deep) {
        reason = "elements are nested more than " + std::to_string(max_nesting_depth) +
                 " levels deep (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
    } else if (status != XML_STATUS_OK) {
        reason = "not a valid URDF description (malformed XML at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser)) + ")";
    }
    XML_ParserFree(parser);
    return reason;
}

urdf::ModelInterfaceSharedPtr parse(const std::string& xml, std::string& reason) {
    if (xml.size() > max_file_size) {
        reason = "the description is larger than " + std::to_string(max_file_size >> 20) + " MiB";
        return nullptr;
    }
    if (auto refused = check_xml(xml)) {
        reason = std::move(*refused);
        return nullptr;
    }
    std::lock_guard lock(parse_mutex());
    CollectErrors collect;
    console_bridge::useOutputHandler(&collect);
    urdf::ModelInterfaceSharedPtr model;
    try {
        model = urdf::parseURDF(xml);
    } catch (const std::exception& e) {
        collect.errors.emplace_back(e.what());
        model.reset();
    }
    console_bridge::restorePreviousOutputHandler();
    if (!model) {
        reason = "not a valid URDF description";
        if (!collect.errors.empty()) {
            // The first line names the element at fault; later ones only repeat
            // that the enclosing element failed.
            reason += " (" + collect.errors.front() + ")";
        }
    }
    return model;
}

bool finite(const urdf::Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Frame to_frame(const urdf::Pose& pose, const std::string& source, const std::string& joint) {
    const auto& p = pose.position;
    const auto& r = pose.rotation;
    if (!finite(p) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) ||
        !std::isfinite(r.w)) {
        fail(source, "joint '" + joint + "' has a non-finite origin");
    }
    const double norm = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    if (norm < 1e-12) fail(source, "joint '" + joint + "' has an invalid origin rotation");
    return Frame::from_quaternion(p.x, p.y, p.z, r.w, r.x, r.y, r.z);
}

}  // namespace

UrdfChain parse_urdf_chain(const std::string& xml, const std::string& base_link,
                           const std::string& end_link, const std::string& source) {
    std::string reason;
    const auto model = parse(xml, reason);
    if (!model) fail(source, reason);

    if (!model->getLink(base_link))
        fail(source, "base link '" + base_link + "' is not in the description");
    const auto end = model->getLink(end_link);
    if (!end) fail(source, "end link '" + end_link + "' is not in the description");

    // Walk up from the end link through each link's parent joint until the base
    // link is reached. urdfdom has already checked that the links form a tree, so
    // the walk ends at the root; the step bound only guards against surprises.
    std::vector<urdf::JointConstSharedPtr> path;
    auto link = end;
    const std::size_t bound = model->joints_.size() + 1;
    while (link->name != base_link) {
        const auto& joint = link->parent_joint;
        if (!joint || path.size() >= bound) {
            fail(source,
                 "end link '" + end_link + "' does not lie below base link '" + base_link + "'");
        }
        path.push_back(joint);
        link = model->getLink(joint->parent_link_name);
        if (!link) fail(source, "link '" + joint->parent_link_name + "' is not in the description");
    }
    if (path.empty()) {
        fail(source, "end link '" + end_link + "' does not lie below base link '" + base_link +
                         "' (they are the same link)");
    }
    std::reverse(path.begin(), path.end());

    UrdfChain chain;
    chain.robot_name = model->getName();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto& j : path) {
        kinematics::Joint joint;
        joint.name = j->name;
        joint.origin = to_frame(j->parent_to_joint_origin_transform, source, j->name);
        switch (j->type) {
            case urdf::Joint::REVOLUTE:
                joint.type = JointType::Revolute;
                break;
            case urdf::Joint::CONTINUOUS:
                joint.type = JointType::Continuous;
                break;
            case urdf::Joint::PRISMATIC:
                joint.type = JointType::Prismatic;
                break;
            case urdf::Joint::FIXED:
                joint.type = JointType::Fixed;
                break;
            case urdf::Joint::FLOATING:
                fail(source,
                     "joint '" + j->name + "' in the chain is floating, which is not supported");
            case urdf::Joint::PLANAR:
                fail(source,
                     "joint '" + j->name + "' in the chain is planar, which is not supported");
            default:
                fail(source, "joint '" + j->name + "' in the chain has an unknown type");
        }
        if (joint.type == JointType::Fixed) {
            // A fixed joint has no axis in URDF; keep the documented default.
            joint.axis = Eigen::Vector3d::UnitZ();
            chain.joints.push_back(std::move(joint));
            continue;
        }

        const Eigen::Vector3d axis(j->axis.x, j->axis.y, j->axis.z);
        if (!axis.allFinite() || axis.stableNorm() < 1e-12) {
            fail(source, "joint '" + j->name + "' has a zero or non-finite axis");
        }
        joint.axis = axis.stableNormalized();  // normalized() made 1e200 long axes zero

        double lower = -inf, upper = inf;
        std::optional<double> velocity;
        if (j->limits) {
            if (joint.type != JointType::Continuous) {
                lower = j->limits->lower;
                upper = j->limits->upper;
                if (!std::isfinite(lower) || !std::isfinite(upper) || lower > upper) {
                    fail(source, "joint '" + j->name + "' has invalid position limits");
                }
            }
            const double v = j->limits->velocity;
            if (std::isnan(v))
                fail(source, "joint '" + j->name + "' has an invalid velocity limit");
            if (v > 0 && std::isfinite(v)) velocity = v;
        } else if (joint.type != JointType::Continuous) {
            // urdfdom insists on limits for these; kept as a guard of our own.
            fail(source, "joint '" + j->name + "' has no limits");
        }
        chain.min_position.push_back(lower);
        chain.max_position.push_back(upper);
        chain.max_velocity.push_back(velocity);
        chain.joints.push_back(std::move(joint));
    }
    if (chain.min_position.empty()) {
        fail(source, "no movable joint lies between base link '" + base_link + "' and end link '" +
                         end_link + "'");
    }
    return chain;
}

UrdfChain read_urdf_chain(const std::filesystem::path& file, const std::string& base_link,
                          const std::string& end_link) {
    const std::string source = "file '" + file.string() + "'";
    auto read = read_regular_file(file, max_file_size);
    if (!read.ok()) fail(source, read.failure);
    const std::string& text = read.text;
    return parse_urdf_chain(text, base_link, end_link, source);
}

}  // namespace tarvox::robots
