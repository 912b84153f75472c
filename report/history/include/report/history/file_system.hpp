#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace report {

// The name of a network or cluster file system by its statfs(2) f_type
// ("nfs", "cifs", "lustre", "gpfs", ...), or nullopt for any other. SQLite's
// write-ahead log keeps its index in shared memory, which such file systems
// do not share between hosts: a database there needs the rollback journal.
std::optional<std::string_view> network_file_system_name(long type);

// The statfs f_type of the file system that holds `path`, read on the folder
// it is in (the file may not exist yet); nullopt when that cannot be read.
std::optional<long> file_system_type_of(const std::filesystem::path& path);

}  // namespace report
