/*
 * Words the store's problems for the user, hands them out oldest first, and ties a batch to a
 * scope: the constructor begins it, and either Commit or the destructor ends it, once.
 */
#include "settings/SettingsStore.h"

std::string TSettingsProblem::Message() const {
    switch (Kind) {
    case TKind::Unparsable:
        if (!KeptAs.empty())
            return "The settings file \"" + File + "\" could not be read (" + Detail +
                   "). It was kept as \"" + KeptAs +
                   "\", and the program started with default settings.";
        return "The settings file \"" + File + "\" could not be read (" + Detail +
               "). Settings will not be saved until it is repaired or removed.";
    case TKind::Unreadable:
        return "The settings file \"" + File + "\" could not be read (" + Detail +
               "). Settings will not be saved until it can be read.";
    case TKind::NotSaved:
        break;
    }
    // The hive store fills Detail with the what() of the failed write, already a whole sentence
    // naming the file.
    return Detail;
}

// Both stores keep the problems they hand out once in the same queue.
std::optional<TSettingsProblem> TSettingsStore::TakeProblem() {
    std::lock_guard lock(mutex_);
    if (problems_.empty()) return std::nullopt;
    TSettingsProblem problem = std::move(problems_.front());
    problems_.pop_front();
    return problem;
}

// ---- TSettingsBatch ----

TSettingsBatch::TSettingsBatch() : TSettingsBatch(SettingsStore()) {}

TSettingsBatch::TSettingsBatch(TSettingsStore& store) : store_(&store) { store.BeginBatch(); }

TSettingsBatch::~TSettingsBatch() {
    // Without Commit, even when an exception unwinds the scope, the changes made so far are still
    // written: a batch is no rollback.
    if (store_ == nullptr) return;
    try {
        store_->EndBatch(TSaveFailure::Report);
    } catch (...) { // nothing may leave a destructor; a failed write is kept as a problem
    }
}

void TSettingsBatch::Commit() {
    if (store_ == nullptr) return;
    TSettingsStore* store = store_;
    // Cleared before EndBatch, which may throw, so that the destructor does not end the batch
    // again. With two nested batches depth_ goes from 2 to 1 here; a second end would make it 0
    // and write before the outer batch is done.
    store_ = nullptr;
    store->EndBatch(TSaveFailure::Throw);
}
