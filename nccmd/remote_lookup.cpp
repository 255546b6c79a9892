/*
 * Answers questions about a remote name by listing its parent folder: LookUpRemote finds one name,
 * FindRefusal turns that lookup into a likely reason for a 0x04 refusal, and LastBlockAnswerLost
 * tells whether a write failed only at its last answer.
 */
#include "nccmd/remote_lookup.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "nccmd/nc_commands.h"
#include "nccmd/system_names.h"
#include "nccmd/transfers.h"

namespace nccmd {

namespace {

std::string NameOf(const ListingEntry &e) {
    // Folders are matched by name alone; a file with an extension is matched as name.extension.
    if (e.IsDirectory() || e.extension.empty()) return e.name;
    return e.name + "." + e.extension;
}

bool SameIgnoringCase(const std::string &a, std::string_view b) {
    // The four-iterator std::equal also requires equal lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

RemoteLookup LookUpRemote(Session &session, uint8_t address, const std::string &path, ReadProof proof, FunctionRef<void()> settle) {
    RemoteLookup lookup;
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
    const std::string_view name = LastRemoteComponent(trimmed);
    if (name.empty()) {
        // The root is always there, and always a folder.
        lookup.found = lookup.exactCase = lookup.isDirectory = true;
        return lookup;
    }
    const std::string parent(trimmed.substr(0, trimmed.size() - name.size()));
    std::vector<ListingEntry> entries;
    lookup.code = ListRemoteDirectory(session, address, parent.empty() ? "\\" : parent, &entries, {}, proof, settle);
    if (lookup.code != 0) return lookup;
    // A listing with as many entries as its buffer holds may have left names out, so not finding
    // the name then proves less.
    lookup.listingFull = entries.size() >= kListingBufferSize / kListingEntrySize;
    for (const ListingEntry &e : entries) {
        const std::string listed = NameOf(e);
        const bool exact = listed == name;
        if (!exact && !SameIgnoringCase(listed, name)) continue;
        // An exact match wins over one in another case.
        if (lookup.found && !exact) continue;
        lookup.found = true;
        lookup.exactCase = exact;
        lookup.isDirectory = e.IsDirectory();
        lookup.size = e.size;
        if (exact) break;
    }
    return lookup;
}

bool LastBlockAnswerLost(const TransferResult &result, uint64_t size) {
    if (result.aborted || result.localFailure || !AnswerLost(result.code)) return false;
    // lastPiece is the size of the final block: with a block size of 1000, a 2500-byte file gives
    // 500, so this is true when bytesDone is 2000; an empty file gives 0 and needs bytesDone 0.
    const uint64_t lastPiece = size == 0 ? 0 : (size - 1) % kBlockSize + 1;
    return result.bytesDone + lastPiece == size;
}

Refusal FindRefusal(Session &session, uint8_t address, RefusedCommand command, const std::string &path, size_t *entries,
                    ReadProof proof, FunctionRef<void()> settle) {
    *entries = 0;
    const RemoteLookup lookup = LookUpRemote(session, address, path, proof, settle);
    if (lookup.code != 0 || !lookup.found) return Refusal::kUnknown;
    switch (command) {
    case RefusedCommand::kMakeDir:
        return lookup.isDirectory ? Refusal::kExists : Refusal::kExistsAsFile;
    case RefusedCommand::kRemoveFile:
        return lookup.isDirectory ? Refusal::kIsFolder : Refusal::kUnknown;
    case RefusedCommand::kList:
        return lookup.isDirectory ? Refusal::kUnknown : Refusal::kIsFile;
    case RefusedCommand::kRemoveDir: {
        if (!lookup.isDirectory) return Refusal::kIsFile;
        std::string folder = path;
        // The folder itself is listed to tell a non-empty folder from another cause; a failed or
        // empty listing leaves the reason unknown.
        if (folder.empty() || folder.back() != '\\') folder += '\\';
        std::vector<ListingEntry> inside;
        if (ListRemoteDirectory(session, address, folder, &inside, {}, proof, settle) != 0 || inside.empty()) return Refusal::kUnknown;
        *entries = inside.size();
        return Refusal::kNotEmpty;
    }
    }
    return Refusal::kUnknown;
}

}  // namespace nccmd
