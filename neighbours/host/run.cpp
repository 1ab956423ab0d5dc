#include "neighbours/host/run.h"

#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "neighbours/host/claim.h"
#include "neighbours/host/deliver.h"
#include "platform/files.h"
#include "platform/names.h"

namespace host {

namespace {

// Deletes the stop file; true when it was there.
bool stop_requested(const HostDir& host) {
    const std::string stop = host.path(kStopFile);
    if (!platform::exists(stop)) return false;
    platform::remove_file(stop);
    return true;
}

// The messages this run claimed and has not delivered yet. A message the engine gave back
// waits as QL*.MSG for the queue-run semaphore and must not be claimed again; one queued
// meanwhile must not go out unscanned.
class ClaimLedger {
public:
    bool holds(const std::string& queued) const { return names_.contains(key(queued)); }
    void add(const std::string& queued) { names_.insert(key(queued)); }
    void remove(const std::string& queued) { names_.erase(key(queued)); }

private:
    // The engine gives a claimed file back as .MSG in upper case whatever it was before.
    static std::string key(const std::string& queued) { return platform::to_upper(queued); }
    std::set<std::string> names_;
};

}  // namespace

bool run_rounds(const HostDir& host, bool once, std::chrono::milliseconds interval,
                std::ostream& out, std::ostream& err) {
    ClaimLedger ledger;
    // The first round cannot know what an earlier run claimed: it delivers like `deliver`.
    bool first_round = true;
    const Selection given_back = [&](const std::string& q) {
        return first_round || ledger.holds(q);
    };
    const Selection unclaimed = [&](const std::string& q) { return !ledger.holds(q); };
    bool ok = true;
    while (!stop_requested(host)) {
        const DeliveryReport delivery = deliver_queues(host, out, err, given_back);
        for (const std::string& q : delivery.delivered) ledger.remove(q);
        const ClaimReport claim = claim_queues(host, out, err, unclaimed);
        for (const std::string& q : claim.claimed) ledger.add(q);
        ok = ok && delivery.kept == 0 && claim.failures == 0;
        out.flush();
        first_round = false;
        if (once) break;
        std::this_thread::sleep_for(interval);
    }
    return ok;
}

}  // namespace host
