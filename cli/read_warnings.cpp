/*
 * Reports data messages that could not be read. While a command reads the stream, note_unreadable
 * collects failures into per-type tallies, each holding a count, the data kind and the first
 * error. warn_unreadable later keeps only the tallies whose kind the command shows and writes each
 * as a "[warn]" line or a JSON object on standard error. A set that lives for the whole process,
 * guarded by a mutex, makes a type warn only once even across several calls.
 */
#include "cli/read_warnings.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/log/log.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

// A value outside the listed cases falls back to the noun "data".
std::string_view kind_noun(AccountDataKind kind) {
    switch (kind) {
        case AccountDataKind::Accounts:
            return "accounts";
        case AccountDataKind::Metrics:
            return "account metrics";
        case AccountDataKind::Positions:
            return "positions";
        case AccountDataKind::Orders:
            return "orders";
        case AccountDataKind::ShortLocates:
            return "short locates";
        case AccountDataKind::Rejections:
            return "order rejections";
    }
    return "data";
}

// Types already warned about in this run.
bool first_warning_for(std::string_view type) {
    // Both statics live for the whole process. emplace's second member is true only when the type
    // was not yet in the set, so whichever call comes first wins. The lock serialises concurrent
    // callers.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    const std::lock_guard lock(mutex);
    return warned.emplace(type).second;
}

}  // namespace

std::string unreadable_warning(std::string_view type, const MessageTally& tally) {
    const std::string_view noun = tally.kind ? kind_noun(*tally.kind) : "data";
    // Exactly one failure gets the singular wording; any other count uses the plural form with
    // "the first:".
    if (tally.failed == 1) {
        return fmt::format("1 {} message could not be read ({}); the {} shown may be incomplete",
                           type, tally.first_error, noun);
    }
    return fmt::format(
        "{} {} messages could not be read (the first: {}); the {} shown may be incomplete",
        tally.failed, type, tally.first_error, noun);
}

void warn_unreadable(const MessageTallies& tallies, std::initializer_list<AccountDataKind> shown,
                     ResultFormat format) {
    for (const auto& [type, tally] : tallies) {
        // Types with no failures, or whose messages carried no kind, are never warned about.
        if (tally.failed == 0 || !tally.kind) continue;
        if (std::find(shown.begin(), shown.end(), *tally.kind) == shown.end()) continue;
        // The once-per-run mark is taken only after the kind filter. A type skipped here therefore
        // stays unmarked, and a later call that shows its kind can still warn about it.
        if (!first_warning_for(type)) continue;
        const std::string text = unreadable_warning(type, tally);
        if (format == ResultFormat::Text) {
            write_stderr(fmt::format("[warn] {}\n", text));
            continue;
        }
        // Each JSON warning is a separate one-line object on standard error, apart from the
        // command's output on standard output.
        std::string out;
        JsonWriter writer(out);
        writer.begin_object();
        writer.key("warning");
        writer.string(text);
        writer.key("type");
        writer.string(type);
        writer.key("count");
        writer.integer(static_cast<std::int64_t>(tally.failed));
        writer.key("error");
        writer.string(tally.first_error);
        writer.end_object();
        out.push_back('\n');
        write_stderr(out);
    }
}

void note_unreadable(MessageTallies& tallies, const StreamUpdate& update) {
    const auto* unreadable = std::get_if<update::Unreadable>(&update);
    if (unreadable == nullptr) return;
    // operator[] creates the type's tally on its first failure. Each new update overwrites the
    // kind, but the error is kept only from the first failure, because the post-increment compares
    // the old count to 0.
    MessageTally& tally = tallies[unreadable->type];
    tally.kind = unreadable->kind;
    if (tally.failed++ == 0) tally.first_error = unreadable->error;
}

}  // namespace tessaline
