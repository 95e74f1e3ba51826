#pragma once
// Finding the programs the user's PATH offers. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace pelago {

// The first executable regular file called `name` in a folder of $PATH (empty entries, which would
// mean the current folder, are skipped); none when there is none.
std::optional<std::filesystem::path> findProgram(const std::string& name);

}  // namespace pelago
