#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tarvox {
class Planner;
}

namespace tarvox::planning {

//! A planner built from the text of a planner JSON document (see the README);
//! relative paths in it are resolved against `base_path` and may not lead
//! outside it. `source` names the document in messages. Any failure:
//! TarvoxLoadProjectError "Cannot load the project <source>: <reason>.".
std::shared_ptr<Planner> load_planner(const std::string& text,
                                      const std::filesystem::path& base_path,
                                      const std::string& source);

//! The same for a document that brings no files of its own (a project from the
//! Scenio store): a file that it names (a robot's "urdf", an obstacle's "mesh",
//! a camera's calibration file) is refused, so it can reach no local file.
std::shared_ptr<Planner> load_planner_without_files(const std::string& text,
                                                    const std::string& source);

}  // namespace tarvox::planning
