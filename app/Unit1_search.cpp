// Device search over a range of device IDs, on the request worker, and
// picking a found device.
#include <QLineEdit>
#include <QSettings>
#include <QTreeWidget>
#include <algorithm>
#include <string>

#include "app/Unit1.h"
#include "app/connection_panel.h"
#include "app/address_book.h"
#include "app/device_search.h"
#include "app/progress_bar.h"
#include "app/remote_browser.h"
#include "app/app_settings.h"
#include "nccmd/nc_commands.h"
#include "app/request_worker.h"
#include "app/window_queue.h"

namespace {

// IDs from here on are never asked.
constexpr int kSearchLimit = 100;

// The address book marks a device that must not be searched through with
// the text "0".
constexpr const char *kNoSearchAddress = "0";

}  // namespace

void TForm1::BitBtn2Click() {
    if (!BeginRequest()) return;
    int firstText = 0;
    int lastText = 0;
    if (!ReadIntegerText(search_->FirstText(), &firstText) || !ReadIntegerText(search_->LastText(), &lastText))
        return;
    // 8-bit values: 260 reads as 4.
    const int first = static_cast<uint8_t>(firstText);
    const int last = static_cast<uint8_t>(lastText);
    search_->ClearFound();
    // A last ID of 0 still gets a range: an empty one would show the bar's
    // endless "busy" animation.
    ProgressBar1->setRange(0, std::max(last, 1));
    ProgressBar1->setValue(0);
    // Every request goes to the current device's address; only the device
    // address inside the frame changes from ID to ID.
    const std::string address = AddressText(DeviceId);
    RunRequest([this, worker = worker_.get(), first, last, address](WindowQueue &window) {
        const bool network = session_.Selected() == nccmd::LinkType::kUdp;
        if (network) session_.SetUdpAddress(address);
        session_.BeginSearch();
        for (int id = first; id <= last && id < kSearchLimit; ++id) {
            // Escape, or a closing window, ends the search between two IDs.
            if (worker->AbortRequested()) break;
            if (address == kNoSearchAddress) continue;
            session_.SetUdpAddress(address);
            const bool found = nccmd::NcSearchId(session_, static_cast<uint8_t>(id)) == 0;
            // Each found device shows at once, not at the end of the search.
            window.Post([this, id, found] {
                if (found) search_->AddFound(id, ImageList1.images[2]);
                ProgressBar1->setValue(std::min(ProgressBar1->value() + 1, ProgressBar1->maximum()));
            });
        }
        if (network) session_.SetUdpAddress(address);
        session_.EndSearch();
        window.Post([this] { ProgressBar1->setValue(ProgressBar1->maximum()); });
    });
}

void TForm1::ListView2DblClick() {
    int id = 0;
    if (!search_->PickedId(&id)) return;
    if (!BeginRequest()) return;
    DeviceId = static_cast<uint8_t>(id);
    ip_ = QString::fromLatin1(AddressText(DeviceId));
    session_.SetUdpAddress(ip_.toLatin1().toStdString());
    connection_->ShowAddress(ip_);
    // The listing on screen was the previous device's.
    browser_->Clear();
    lastAnswer_ = QDateTime();
    lastRequestUnanswered_ = false;
    UpdateConnectionLine();
    BitBtn7Click();
    // The set-up does not run again for this: the engine already serves
    // DeviceId (requests carry it) and the root just read would only be
    // reset to itself. CB3 and CB4 show the device now addressed.
    connection_->ShowDeviceQuietly(QString::number(DeviceId));
    if (DeviceId >= 1 && DeviceId <= 100) Settings().setValue(settings_keys::kDeviceId, QString::number(DeviceId));
}
