#include "io/access.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "little_endian.h"

namespace marlet::io {

namespace {

// The entries of system.posix_acl_access: a 4-byte version (2), then 8 bytes an entry: its tag,
// its permissions (2 bytes each) and the user's or group's id (4 bytes), little-endian.
enum tag : std::uint16_t {
    user_object = 0x01,
    named_user = 0x02,
    group_object = 0x04,
    named_group = 0x08,
    mask = 0x10,
    other = 0x20,
};
constexpr std::uint16_t write_permission = 2;
constexpr std::uint32_t acl_version = 2;

struct acl_entry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};

std::optional<std::vector<acl_entry>> decode(std::string_view acl) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
    // The size is tested first, so the version is read only where four bytes exist. 28 bytes hold
    // three entries; 30 are refused, as the last entry would be cut short.
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || u32_at(bytes) != acl_version) {
        return std::nullopt;
    }
    std::vector<acl_entry> entries;
    for (std::size_t at = 4; at < acl.size(); at += 8)
        entries.push_back({u16_at(bytes + at), u16_at(bytes + at + 2), u32_at(bytes + at + 4)});
    return entries;
}

}  // namespace

bool may_write(const file_status& status, std::string_view acl, std::uint32_t user,
               std::span<const std::uint32_t> groups) {
    const auto member = [&](std::uint32_t group) {
        return std::find(groups.begin(), groups.end(), group) != groups.end();
    };
    // The owner's bits settle it alone: with mode 0460 the owner is refused even as a member of
    // the file's group.
    if (user == status.owner) return (status.mode & 0200) != 0;
    const auto entries = acl.empty() ? std::nullopt : decode(acl);
    if (!entries) {
        if (!acl.empty()) return false;
        // A member of the group never falls through to the others' bits, so mode 0602 refuses
        // them.
        if (member(status.group)) return (status.mode & 0020) != 0;
        return (status.mode & 0002) != 0;
    }
    // As the kernel walks an ACL: a named user, then every group that matches, then others;
    // the mask limits all but the owner and others.
    std::uint16_t limit = write_permission;
    // The mask is sought beforehand because it may stand after entries it limits; without one,
    // `limit` leaves the write bit as it is.
    for (const acl_entry& e : *entries) {
        if (e.tag == mask) limit = e.permissions;
    }
    bool group_matched = false;
    bool group_writes = false;
    for (const acl_entry& e : *entries) {
        if (e.tag == named_user && e.id == user)
            return (e.permissions & limit & write_permission) != 0;
        const bool matches = (e.tag == group_object && member(status.group)) ||
                             (e.tag == named_group && member(e.id));
        if (matches) {
            group_matched = true;
            // One writable match among several groups is enough, so the walk goes on after a match
            // that denies.
            group_writes = group_writes || (e.permissions & limit & write_permission) != 0;
        }
    }
    if (group_matched) return group_writes;
    for (const acl_entry& e : *entries) {
        if (e.tag == other) return (e.permissions & write_permission) != 0;
    }
    return false;
}

bool others_may_write(const file_status& status, std::string_view acl, std::uint32_t user) {
    const bool owner_is_another = status.owner != user && status.owner != 0;
    if ((owner_is_another && (status.mode & 0200) != 0) || (status.mode & 0022) != 0) return true;
    const auto entries = acl.empty() ? std::nullopt : decode(acl);
    if (!entries) return false;
    std::uint16_t limit = write_permission;
    for (const acl_entry& e : *entries) {
        if (e.tag == mask) limit = e.permissions;
    }
    for (const acl_entry& e : *entries) {
        // A named group counts whatever its id, since its members are not known here.
        const bool another =
            (e.tag == named_user && e.id != user && e.id != 0) || e.tag == named_group;
        if (another && (e.permissions & limit & write_permission) != 0) return true;
    }
    return false;
}

int refusal_to_unlink(const file_status* folder, change_flags folder_flags,
                      const file_status* there, change_flags there_flags) {
    if (folder_flags.append_only) return EPERM;
    if (there == nullptr) return 0;
    // statx tells a mount from the same file system too (a bind mount); where it does not, one
    // of another file system shows in the device, which a btrfs subvolume changes as well.
    const bool mounted = there->mount_root ? *there->mount_root
                                           : folder != nullptr && folder->device != there->device;
    if (mounted) return EBUSY;
    if (there_flags.immutable || there_flags.append_only) return EPERM;
    return 0;
}

}  // namespace marlet::io
