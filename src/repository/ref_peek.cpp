/*
 * Looks a ref up under the common git directory: the loose file at the ref's own path comes first,
 * and packed-refs is searched only when that file cannot be read. Either source must yield a full
 * object id, which is returned in lower case. Names that do not qualify are turned away before any
 * file is opened.
 */
#include "repository/ref_peek.hpp"

#include <vector>

#include "base/safe_files.hpp"
#include "base/text.hpp"
#include "repository/object_id.hpp"

namespace tsl {
namespace {

constexpr std::size_t kLooseRefLimit = 4096;
constexpr std::size_t kPackedRefsLimit = 64u << 20;

// Folder and file names of a shared ref, or nothing for a name that needs git's judgement.
std::optional<std::vector<std::string_view>> shared_ref_components(std::string_view name) {
    if (!name.starts_with("refs/heads/") && !name.starts_with("refs/remotes/") && !name.starts_with("refs/tags/"))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The "<=" lets a trailing slash produce an empty last part, so "refs/heads/" is refused
    // below.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // The parts become folder and file names, so "." and ".." must not get through; the dot
        // test covers both.
        if (part.empty() || part.starts_with('.') || part.ends_with(".lock")) return std::nullopt;
        parts.push_back(part);
        start = end + 1;
    }
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\')
            return std::nullopt;
    return parts;
}

std::optional<std::string> id_line(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    // A symbolic ref's "ref: ..." text fails this test and so gives no value.
    if (!is_full_object_id(text)) return std::nullopt;
    return ascii_lower(text);
}

// The packed-refs line "<id> <name>", and the "^<peeled>" line after it when there is one.
std::optional<std::string> packed_value(std::string_view packed, std::string_view name) {
    // The space and line feed anchor the whole name: "refs/heads/a" does not match the line of
    // "refs/heads/ab".
    const std::string needle = " " + std::string(name) + "\n";
    std::size_t at = 0;
    while ((at = packed.find(needle, at)) != std::string_view::npos) {
        const std::size_t line_start = packed.rfind('\n', at) == std::string_view::npos ? 0 : packed.rfind('\n', at) + 1;
        const std::size_t next = at + needle.size();
        auto id = id_line(packed.substr(line_start, at - line_start));
        if (!id) {
            at = next;
            continue;
        }
        // For an annotated tag the "^" line holds the peeled id, which is returned in place of the
        // tag object's own.
        if (next < packed.size() && packed[next] == '^') {
            const std::size_t end = packed.find('\n', next);
            return id_line(packed.substr(next + 1, end == std::string_view::npos ? end : end - next - 1));
        }
        return id;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> peek_ref(const Repository& repository, std::string_view full_name) {
    auto components = shared_ref_components(full_name);
    if (!components) return std::nullopt;
    // A loose file that was read decides alone, even when it holds no id, because the packed line
    // may be older.
    if (auto loose = read_regular_file_below(repository.common_dir, *components, kLooseRefLimit, OverLimit::Refuse))
        return id_line(*loose);
    auto packed = read_regular_file_below(repository.common_dir, {"packed-refs"}, kPackedRefsLimit, OverLimit::Refuse);
    if (!packed) return std::nullopt;
    return packed_value(*packed, full_name);
}

}  // namespace tsl
