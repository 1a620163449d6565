/*
 * Resolves each typed source path against the -C folder and walks it the way the engine will,
 * telling every problem through SayCoded instead of stopping at the first one. Path splits a path
 * into its folder and last element. An existing element without '*' or '?' is taken as one folder,
 * file or link. Otherwise the parent folder is walked with that element as a mask. Tree lists
 * folders in sorted order and applies the mask at every depth. It follows links only when allowed,
 * and walked_ holds the folders being walked so that a link leading back up is skipped. A file
 * that is the archive itself is never checked.
 */
#include "tools/twk/SourceCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "archive/QRMasks.h"
#include "archive/QRStrFunc.h"
#include "platform/FileStatus.h"
#include "platform/SystemTraits.h"
#include "tools/twk/ErrorReport.h"

namespace {

class TSourceCheck {
public:
    explicit TSourceCheck(const TSourceRules& rules)
        : followLinks_(rules.FollowLinks || !kSymbolicLinks) {
        // When the archive's status cannot be had, haveArchive_ stays false and no source is
        // compared against it.
        haveArchive_ = GetFileStatus(rules.Archive, archive_);
    }

    bool Ok() const { return ok_; }

    // One path as given: path is where it leads, shown how it was typed.
    void Path(std::string path, const std::string& shown) {
        // A lone "/" is kept, so the root still names a folder.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.find_last_of('/');
        const std::string folder = path.substr(0, slash + 1);
        const std::string_view mask = std::string_view(path).substr(slash + 1);
        TFileStatus st;
        // A name that exists is taken literally even if it holds '['. Only when it is missing does
        // the '[' below make it a mask.
        if (mask.find_first_of("*?") == std::string_view::npos && Status(path, st)) {
            if (st.IsFolder()) {
                walked_.push_back(st);
                // A folder given by name takes everything below it, so it is walked with "*". Its
                // match count is not needed because the folder itself was found.
                Tree(path + '/', WithSlash(shown), "*");
                walked_.pop_back();
            } else if (st.IsFile() || st.IsLink()) {
                File(path, shown, st);
            } else {
                Problem(shown, "not a file, folder or link", QRCode::MaskNotFound);
            }
            return;
        }
        int matched = 0;
        if (mask.find_first_of("*?[") != std::string_view::npos && GetFileStatus(folder, st) &&
            st.IsFolder()) {
            walked_.push_back(st);
            matched = Tree(folder, shown.substr(0, shown.size() - mask.size()), mask);
            walked_.pop_back();
        }
        // Covers a missing literal name, a mask whose folder is missing, and a mask that matched
        // nothing at any depth.
        if (matched == 0) Problem(shown, "not found", QRCode::MaskNotFound);
    }

private:
    // The status the engine goes by: a link's own unless links are followed.
    bool Status(const std::string& path, TFileStatus& st) const {
        if (!GetFileStatus(path, st, false)) return false;
        // A followed link whose target has no status fails here, so a dangling link given by name
        // is reported as not found.
        return !st.IsLink() || !followLinks_ || GetFileStatus(path, st);
    }

    static std::string WithSlash(const std::string& shown) {
        return shown.empty() || shown.back() == '/' ? shown : shown + '/';
    }

    void Problem(const std::string& shown, const std::string& cause,
                 QRCode code = QRCode::CannotOpenSource) {
        SayCoded(shown.empty() ? "\"\"" : shown, cause, code);
        ok_ = false;
    }

    void File(const std::string& path, const std::string& shown, const TFileStatus& st) {
        // Links that are not followed are never opened.
        if (!st.IsFile() || (haveArchive_ && st.SameFileAs(archive_))) return;
        if (const std::string reason = UnreadableReason(path); !reason.empty())
            Problem(shown, "cannot open the file: " + reason);
    }

    // Walks folder (with its final '/') as the engine does; returns how many names matched.
    int Tree(const std::string& folder, const std::string& shown, std::string_view mask) {
        std::vector<std::string> names;
        if (!ListFolder(folder, names)) {
            // Taken at once, before other calls can change errno.
            const std::string reason = std::strerror(errno);
            // shown ends in '/', which is dropped; the top of a walk of the current folder is told
            // as ".".
            Problem(shown.empty() ? "." : shown.substr(0, shown.size() - 1),
                    "cannot read the folder: " + reason);
            return 0;
        }
        std::sort(names.begin(), names.end()); // the engine's order: problems told as it meets them
        int matched = 0;
        for (const std::string& name : names) {
            const std::string path = folder + name;
            TFileStatus st;
            // A name that vanished after the listing is skipped.
            if (!GetFileStatus(path, st, false)) continue;
            const bool matches = MatchMask(name, mask);
            // An unfollowed link counts if its name matches, but it is neither opened nor entered.
            if (st.IsLink() && !followLinks_) {
                matched += matches;
                continue;
            }
            if (st.IsLink() && !GetFileStatus(path, st)) continue; // dangling: left out
            if (!st.IsFolder()) {
                if (!matches) continue;
                ++matched;
                File(path, shown + name, st);
                continue;
            }
            // Every folder is entered whether its name matches or not, so "*.c" also finds
            // "a/b/x.c".
            matched += matches;
            bool loop = false; // a linked folder that leads back up the walk
            for (const TFileStatus& above : walked_)
                loop = loop || above.SameFileAs(st);
            if (loop) continue;
            walked_.push_back(st);
            matched += Tree(path + '/', shown + name + '/', mask);
            walked_.pop_back();
        }
        return matched;
    }

    const bool followLinks_;
    bool haveArchive_ = false;
    TFileStatus archive_;
    std::vector<TFileStatus> walked_; // the folders the walk is in
    bool ok_ = true;
};

} // namespace

bool CheckSources(const TSourceRules& rules, const std::vector<std::string>& paths) {
    const std::string base =
        WithTrailingBackslash(ExpandFileName(rules.BaseDir.empty() ? "." : rules.BaseDir));
    TFileStatus st;
    if (!GetFileStatus(base, st) || !st.IsFolder()) {
        Say(rules.BaseDir, "the folder -C names " +
                               std::string(PathExists(base) ? "is no folder" : "does not exist"));
        return false;
    }
    TSourceCheck check(rules);
    for (const std::string& typed : paths) {
        // An empty path is told and skipped here; the final check still fails the run for it.
        if (typed.empty()) {
            SayCoded("\"\"", "an empty path names nothing", QRCode::MaskNotFound);
            continue;
        }
        // The typed text is kept as given for messages, while the resolved path is walked.
        check.Path(ResolvePath(base, ToPathDelim(typed), std::string()), typed);
    }
    return check.Ok() && std::find(paths.begin(), paths.end(), std::string()) == paths.end();
}
