// The service's records as the API shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dncd/model.h"
#include "dncd/service.h"

namespace dncd {

nlohmann::json JobJson(const Job &job, std::optional<double> rate = std::nullopt);
nlohmann::json MachineJson(const Service::MachineView &view);
nlohmann::json BackupJson(const BackupRecord &backup);

// Text for the wire: bytes that are not UTF-8 (a controller's names) are
// replaced, never passed on raw.
inline std::string Dump(const nlohmann::json &value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dncd
