#include "core/windows_path.h"

#include "core/text.h"

namespace kelvo::winpath {

namespace {

constexpr char kSeparator = '\\';

char UpperASCII(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

// path begins with prefix (letter case and the kind of separator ignored) followed by its end or a separator.
bool HasPathPrefixFold(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (IsSeparator(prefix[i])) {
            if (!IsSeparator(path[i])) return false;
        } else if (UpperASCII(prefix[i]) != UpperASCII(path[i])) {
            return false;
        }
    }
    return path.size() == prefix.size() || IsSeparator(path[prefix.size()]);
}

// Length of the volume of a UNC path whose host starts at prefixLength: up to the separator after the share.
std::size_t UNCLength(std::string_view path, std::size_t prefixLength) {
    int count = 0;
    for (std::size_t i = prefixLength; i < path.size(); ++i) {
        if (IsSeparator(path[i]) && ++count == 2) return i;
    }
    return path.size();
}

std::size_t VolumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return 2;  // drive letter (not checked to be A-Z, as Windows)
    if (path.empty() || !IsSeparator(path[0])) return 0;
    if (HasPathPrefixFold(path, "\\\\.\\UNC")) return UNCLength(path, 8);
    if (HasPathPrefixFold(path, "\\\\.") || HasPathPrefixFold(path, "\\\\?") || HasPathPrefixFold(path, "\\??")) {
        // Device paths keep their next element in the volume, so Clean("\\\\?\\c:\\") keeps its "\".
        if (path.size() == 3) return 3;
        std::string_view rest = path.substr(4);
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (IsSeparator(rest[i])) return 4 + i;
        return path.size();
    }
    if (path.size() >= 2 && IsSeparator(path[1])) return UNCLength(path, 2);
    return 0;
}

// Output buffer that stays a view of the input until the first byte that differs (Go's lazybuf); whether
// it diverged decides if a relative result needs the ".\" protection below.
class LazyBuffer {
public:
    explicit LazyBuffer(std::string_view path) : path_(path) {}
    void Append(char ch) {
        if (!diverged_) {
            if (written_ < path_.size() && path_[written_] == ch) {
                ++written_;
                return;
            }
            buffer_ = std::string(path_.substr(0, written_));
            diverged_ = true;
        }
        buffer_.resize(written_);
        buffer_.push_back(ch);
        ++written_;
    }
    char At(std::size_t i) const { return diverged_ ? buffer_[i] : path_[i]; }
    std::size_t& Written() { return written_; }
    bool Diverged() const { return diverged_; }
    std::string String() const {
        return diverged_ ? buffer_.substr(0, written_) : std::string(path_.substr(0, written_));
    }

private:
    std::string_view path_;
    std::string buffer_;
    std::size_t written_ = 0;
    bool diverged_ = false;
};

}  // namespace

std::string VolumeName(std::string_view path) { return FromSlash(path.substr(0, VolumeNameLength(path))); }

std::string Clean(std::string_view original) {
    std::size_t volumeLength = VolumeNameLength(original);
    std::string_view path = original.substr(volumeLength);
    if (path.empty()) {
        if (volumeLength > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) return FromSlash(original);  // UNC
        // A volume of forward slashes ("/:") is written with backslashes too, so cleaning twice changes nothing.
        return FromSlash(original) + ".";
    }
    bool rooted = IsSeparator(path[0]);
    std::size_t n = path.size();
    LazyBuffer out(path);
    std::size_t& written = out.Written();
    std::size_t read = 0, dotdot = 0;
    if (rooted) {
        out.Append(kSeparator);
        read = dotdot = 1;
    }
    while (read < n) {
        if (IsSeparator(path[read])) {
            ++read;  // empty element
        } else if (path[read] == '.' && (read + 1 == n || IsSeparator(path[read + 1]))) {
            ++read;  // "." element
        } else if (path[read] == '.' && path[read + 1] == '.' && (read + 2 == n || IsSeparator(path[read + 2]))) {
            read += 2;  // ".." element: remove to the last separator
            if (written > dotdot) {
                --written;
                while (written > dotdot && !IsSeparator(out.At(written))) --written;
            } else if (!rooted) {
                // Nothing to remove and not rooted: keep the "..".
                if (written > 0) out.Append(kSeparator);
                out.Append('.');
                out.Append('.');
                dotdot = written;
            }
        } else {
            if ((rooted && written != 1) || (!rooted && written != 0)) out.Append(kSeparator);
            for (; read < n && !IsSeparator(path[read]); ++read) out.Append(path[read]);
        }
    }
    if (written == 0) out.Append('.');
    std::string cleaned = out.String();
    if (volumeLength == 0 && out.Diverged()) {
        // A ":" in the first element would turn a relative result such as "a/../c:" into a drive ("c:").
        std::size_t firstSeparator = 0;
        while (firstSeparator < cleaned.size() && !IsSeparator(cleaned[firstSeparator])) ++firstSeparator;
        if (cleaned.substr(0, firstSeparator).find(':') != std::string::npos) {
            cleaned.insert(0, ".\\");
        } else if (cleaned.size() >= 3 && IsSeparator(cleaned[0]) && cleaned[1] == '?' && cleaned[2] == '?') {
            // "\??\" would become a device path.
            cleaned.insert(0, "\\.");
        }
    }
    return FromSlash(std::string(original.substr(0, volumeLength)) + cleaned);
}

std::string Join(std::initializer_list<std::string_view> elements) {
    std::string joined;
    char lastChar = 0;
    for (std::string_view element : elements) {
        if (joined.empty()) {
            // The first non-empty element is taken as it is.
        } else if (IsSeparator(lastChar)) {
            // Leading separators of the next element would make a UNC path out of non-UNC elements.
            while (!element.empty() && IsSeparator(element[0])) element.remove_prefix(1);
            if (joined.size() == 1 && HasPathPrefixFold(element, "??")) joined += ".\\";
        } else if (lastChar == ':') {
            // "C:" + "f" stays drive-relative ("C:f"); "C:" + "\f" becomes absolute.
        } else {
            joined.push_back(kSeparator);
            lastChar = kSeparator;
        }
        if (!element.empty()) {
            joined.append(element);
            lastChar = element.back();
        }
    }
    if (joined.empty()) return "";
    return Clean(joined);
}

std::string Dir(std::string_view path) {
    std::size_t volumeLength = VolumeNameLength(path);
    std::size_t i = path.size();
    while (i > volumeLength && !IsSeparator(path[i - 1])) --i;
    std::string dir = Clean(path.substr(volumeLength, i - volumeLength));
    std::string volume = FromSlash(path.substr(0, volumeLength));
    if (dir == "." && volumeLength > 2) return volume;  // UNC share without a trailing separator
    return volume + dir;
}

std::string Base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(VolumeNameLength(path));
    std::size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    if (path.empty()) return std::string(1, kSeparator);
    return std::string(path);
}

std::string Ext(std::string_view path) {
    for (std::size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i)
        if (path[i - 1] == '.') return std::string(path.substr(i - 1));
    return "";
}

bool IsAbs(std::string_view path) {
    std::size_t volumeLength = VolumeNameLength(path);
    if (volumeLength == 0) return false;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;  // UNC and device paths
    path.remove_prefix(volumeLength);
    return !path.empty() && IsSeparator(path[0]);
}

bool EqualFoldPath(std::string_view a, std::string_view b) { return text::EqualFold(Clean(a), Clean(b)); }

bool HasPrefixFold(std::string_view path, std::string_view folder) {
    std::string cleanPath = Clean(path);
    std::string cleanFolder = Clean(folder);
    if (text::EqualFold(cleanPath, cleanFolder)) return true;
    if (!cleanFolder.ends_with(kSeparator)) cleanFolder.push_back(kSeparator);  // "C:\" already ends in one
    return text::HasPrefixFold(cleanPath, cleanFolder);
}

std::string FromSlash(std::string_view path) {
    std::string out(path);
    for (char& ch : out)
        if (ch == '/') ch = kSeparator;
    return out;
}

std::string ToSlash(std::string_view path) {
    std::string out(path);
    for (char& ch : out)
        if (ch == kSeparator) ch = '/';
    return out;
}

}  // namespace kelvo::winpath
