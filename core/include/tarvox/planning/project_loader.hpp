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

}  // namespace tarvox::planning
