// What becomes of one message. The stages of the header pass and of the pipeline return what
// they decided; the pipeline gathers it into the one value it hands the queue pass, which
// carries it out. Which of several decisions stands is decided here alone.
#pragma once

#include <string>
#include <utility>

namespace engine {

enum class MessageEnd {
    Deliver,            // back into the host's queue; the warnings it owes are sent after
    QuarantineWhole,    // moved whole into the quarantine directory
    Delete,             // the claimed file is deleted
    GiveBackUnchanged,  // back into the host's queue as it came, owing nothing
    KeepClaimed,        // cannot be finished safely: stays claimed (.MS_, its lock file kept)
};

// Why a message cannot be finished safely. `ends_pass`: the next message would meet the same
// failure (no scanner, a full disk), so the rest of the queue waits too.
struct StaysClaimed {
    std::string reason;
    bool ends_pass = false;
};

class MessageFate {
public:
    // The message cannot be finished safely. The first reason stands, and nothing outranks it.
    void keep_claimed(StaysClaimed why) {
        if (kept_claimed_) return;
        kept_claimed_ = true;
        reason_ = std::move(why.reason);
        ends_pass_ = why.ends_pass;
    }
    void keep_claimed(std::string reason, bool ends_pass = false) {
        keep_claimed(StaysClaimed{std::move(reason), ends_pass});
    }
    // Skipped: nothing of the engine goes with it.
    void give_back_unchanged() { unchanged_ = true; }
    // Into the quarantine directory as it came. Without one it goes on as if it were not
    // quarantined, unless nothing of it may be delivered: then it stays claimed.
    void quarantine_whole(bool nothing_deliverable = false) {
        quarantined_ = true;
        nothing_deliverable_ = nothing_deliverable_ || nothing_deliverable;
    }
    void delete_whole() { deleted_ = true; }

    // What another stage decided joins what was decided so far; a reason to stay claimed noted
    // first stands.
    void add(const MessageFate& other) {
        if (other.kept_claimed_) keep_claimed(StaysClaimed{other.reason_, other.ends_pass_});
        unchanged_ = unchanged_ || other.unchanged_;
        quarantined_ = quarantined_ || other.quarantined_;
        nothing_deliverable_ = nothing_deliverable_ || other.nothing_deliverable_;
        deleted_ = deleted_ || other.deleted_;
    }

    MessageEnd end() const {
        if (kept_claimed_) return MessageEnd::KeepClaimed;
        if (unchanged_) return MessageEnd::GiveBackUnchanged;
        if (quarantined_) return MessageEnd::QuarantineWhole;
        return deleted_ ? MessageEnd::Delete : MessageEnd::Deliver;
    }
    // The end of a message to be quarantined where there is no quarantine directory.
    MessageEnd end_without_quarantine() const {
        if (nothing_deliverable_) return MessageEnd::KeepClaimed;
        return deleted_ ? MessageEnd::Delete : MessageEnd::Deliver;
    }

    bool kept_claimed() const { return kept_claimed_; }
    bool quarantined() const { return quarantined_; }
    bool deleted() const { return deleted_; }
    // Why it stays claimed, and whether the pass ends with it.
    const std::string& reason() const { return reason_; }
    bool ends_pass() const { return ends_pass_; }

private:
    bool kept_claimed_ = false;
    bool ends_pass_ = false;
    std::string reason_;
    bool unchanged_ = false;
    bool quarantined_ = false;
    bool nothing_deliverable_ = false;
    bool deleted_ = false;
};

}  // namespace engine
