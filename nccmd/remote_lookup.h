// What a listing says about one remote name: whether it is there, as what,
// and with which size. A command whose answer was lost, or that the
// controller refused without saying why, is judged by this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nccmd/result_explained.h"
#include "nccmd/transfers.h"

namespace nccmd {

struct RemoteLookup {
    uint8_t code = 0;        // the listing's result; the rest holds only when 0
    bool found = false;      // an entry of that name (any case, see exactCase)
    bool exactCase = false;  // ... written exactly so
    bool isDirectory = false;
    uint32_t size = 0;       // a file's listed size
    bool listingFull = false;  // the listing filled its buffer: a missing name may lie beyond it
};

// Lists the parent folder of `path` ("\PRG\NEWD", "\PRG\O1.NC", "\PRG\O1.NC\")
// and looks for its last name. A controller may keep names in its own
// case, so a name in another case counts as found (exactCase false). The
// listing is proven under `proof` (two alike on a serial line), with
// `settle` between listings.
RemoteLookup LookUpRemote(Session &session, uint8_t address, const std::string &path, ReadProof proof = ReadProof::kOneRead,
                          FunctionRef<void()> settle = {});

// A write of `size` bytes whose answer to the last block (or to the
// announcement of an empty file) went missing: the controller may hold the
// whole file, and reading it back tells.
bool LastBlockAnswerLost(const TransferResult &result, uint64_t size);

// The commands whose 0x04 a listing can explain.
enum class RefusedCommand { kMakeDir, kRemoveDir, kRemoveFile, kList };

// Why the controller answered 0x04 to `command` on `path`, found by
// listing: the parent for the name's kind, and for rmdir the folder itself.
// *entries receives what a not-empty folder holds. Listings as LookUpRemote.
Refusal FindRefusal(Session &session, uint8_t address, RefusedCommand command, const std::string &path, size_t *entries,
                    ReadProof proof = ReadProof::kOneRead, FunctionRef<void()> settle = {});

}  // namespace nccmd
