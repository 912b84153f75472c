#include "report/history/file_system.hpp"

#include <sys/vfs.h>

#include <array>
#include <cstdint>

namespace report {

namespace {

struct FileSystemMagic {
  std::uint32_t type;  // f_type as statfs(2) and the kernel's magic.h give it
  std::string_view name;
};

inline constexpr std::array<FileSystemMagic, 14> kNetworkFileSystems{{
    {0x6969, "nfs"},
    {0x517B, "smb"},
    {0xFF534D42, "cifs"},
    {0xFE534D42, "smb2"},
    {0x564C, "ncp"},
    {0x0BD00BD0, "lustre"},
    {0x47504653, "gpfs"},
    {0x00C36400, "ceph"},
    {0x5346414F, "afs"},
    {0x6B414653, "afs"},
    {0x01161970, "gfs2"},
    {0x7461636F, "ocfs2"},
    {0x19830326, "beegfs"},
    {0x01021997, "9p"},
}};

}  // namespace

std::optional<std::string_view> network_file_system_name(long type) {
  // f_type is a signed long on 64-bit Linux: a magic with its top bit set
  // (cifs, smb2) arrives sign-extended from 32 bits on some ABIs.
  const auto magic = static_cast<std::uint32_t>(static_cast<unsigned long>(type) & 0xFFFFFFFFul);
  for (const auto& known : kNetworkFileSystems) {
    if (known.type == magic) {
      return known.name;
    }
  }
  return std::nullopt;
}

std::optional<long> file_system_type_of(const std::filesystem::path& path) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct statfs status {};
  if (::statfs(folder.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return static_cast<long>(status.f_type);
}

}  // namespace report
