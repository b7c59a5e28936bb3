// Settings-file classes, colour names, the integer rule and the desktop opener.
#include "package/QuibrelTPU.h"

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/Utf.h"
#include "package/ProfileService.h"
#include "package/QuibrelIO.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Stores typed settings as INI text and opens documents through a detached helper process.
// Integers, booleans, colours, fonts and checkbox states are turned into strings that pass through
// ReadString and WriteString to the profile functions, so each read parses the file anew and each
// write replaces it. Opening goes from OpenURL through ShellOpen to the opener set by
// SetShellOpener or, when none is set, to StartDetached. That opener is the one piece of
// process-wide state kept here.
extern char** environ;

namespace culvane {

namespace {

struct NamedColor {
    const char* name;
    std::uint32_t value;
};

// Red is in the low byte and blue in the third, as clRed and clBlue show. The array size must
// equal the number of entries: a spare one would have a null name, which the lookups would then
// read.
constexpr std::array<NamedColor, 52> kColors{{
    {"clBlack", 0x00000000},
    {"clMaroon", 0x00000080},
    {"clGreen", 0x00008000},
    {"clOlive", 0x00008080},
    {"clNavy", 0x00800000},
    {"clPurple", 0x00800080},
    {"clTeal", 0x00808000},
    {"clGray", 0x00808080},
    {"clSilver", 0x00C0C0C0},
    {"clRed", 0x000000FF},
    {"clLime", 0x0000FF00},
    {"clYellow", 0x0000FFFF},
    {"clBlue", 0x00FF0000},
    {"clFuchsia", 0x00FF00FF},
    {"clAqua", 0x00FFFF00},
    {"clWhite", 0x00FFFFFF},
    {"clMoneyGreen", 0x00C0DCC0},
    {"clSkyBlue", 0x00F0CAA6},
    {"clCream", 0x00F0FBFF},
    {"clMedGray", 0x00A4A0A0},
    {"clActiveBorder", 0xFF00000A},
    {"clActiveCaption", 0xFF000002},
    {"clAppWorkSpace", 0xFF00000C},
    {"clBackground", 0xFF000001},
    {"clBtnFace", 0xFF00000F},
    {"clBtnHighlight", 0xFF000014},
    {"clBtnShadow", 0xFF000010},
    {"clBtnText", 0xFF000012},
    {"clCaptionText", 0xFF000009},
    {"clDefault", 0x20000000},
    {"clGradientActiveCaption", 0xFF00001B},
    {"clGradientInactiveCaption", 0xFF00001C},
    {"clGrayText", 0xFF000011},
    {"clHighlight", 0xFF00000D},
    {"clHighlightText", 0xFF00000E},
    {"clHotLight", 0xFF00001A},
    {"clInactiveBorder", 0xFF00000B},
    {"clInactiveCaption", 0xFF000003},
    {"clInactiveCaptionText", 0xFF000013},
    {"clInfoBk", 0xFF000018},
    {"clInfoText", 0xFF000017},
    {"clMenu", 0xFF000004},
    {"clMenuBar", 0xFF00001E},
    {"clMenuHighlight", 0xFF00001D},
    {"clMenuText", 0xFF000007},
    {"clNone", 0x1FFFFFFF},
    {"clScrollBar", 0xFF000000},
    {"cl3DDkShadow", 0xFF000015},
    {"cl3DLight", 0xFF000016},
    {"clWindow", 0xFF000005},
    {"clWindowFrame", 0xFF000006},
    {"clWindowText", 0xFF000008},
}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first `limit` UTF-16 code units of a stored text, counted as the lossless decoder reads
// it: a well-formed character is one unit, or two beyond U+FFFF, which are never split; every
// byte that is not part of one is one unit. The result is a byte prefix of the text.
std::string CutToUnits(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s; // no byte gives more than one unit
    const std::u16string units = DecodeUtf8(s);
    if (units.size() <= limit) return s;
    std::size_t n = limit;
    // With a limit of 2047, a pair that starts at unit 2047 is left out whole and 2046 units
    // remain. The index needs a limit of at least 1.
    if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n; // the first half of a pair
    return EncodeUtf8(std::u16string_view(units).substr(0, n));
}

// Null stands for the real opener. The pointer is plain and unlocked, so setting it while another
// thread opens something is a data race.
ShellOpener& CurrentOpener() {
    static ShellOpener opener = nullptr;
    return opener;
}

// Finds program on PATH before forking, so the child needs no allocation.
std::string ResolveProgram(const std::string& program) {
    // A name with a slash is already a path and is returned without a check; a bad one shows up
    // only when the exec fails.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        // An empty entry means the current folder: in "/a::/b" the second entry starts at a colon
        // and becomes ".".
        const std::string_view dir = colon == 0 ? std::string_view(".") : dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        std::string candidate(dir);
        candidate += '/';
        candidate += program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

} // namespace

std::string ColorToString(TColor color) {
    const auto v = static_cast<std::uint32_t>(color);
    for (const auto& c : kColors)
        if (c.value == v) return c.name;
    // A colour without a name becomes "$" and eight hex digits, such as "$00123456", a form
    // TryStrToInt reads back to the same bits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(v));
    return buf;
}

std::optional<TColor> ColorFromName(const std::string& name) {
    for (const auto& c : kColors)
        if (profile::SameName(name, c.name)) return static_cast<TColor>(c.value);
    return std::nullopt;
}

// Accepts leading spaces, one optional sign, an optional hex prefix and then digits up to the end
// of the text. Anything else, a trailing blank included, gives nothing, which callers turn into a
// default or an error.
std::optional<std::int32_t> TryStrToInt(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n) return std::nullopt;
    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A prefix alone, such as "$" or "0x", is no number; without this check it would read as 0.
    if (i >= n) return std::nullopt;
    if (hex) {
        std::uint64_t v = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return std::nullopt;
            if (v == 0 && d == 0) continue; // leading zeros are free
            // Eight significant digits fill 32 bits, so "$0000000001" passes and "$100000000" does
            // not.
            if (++significant > 8) return std::nullopt;
            v = (v << 4) | static_cast<unsigned>(d);
        }
        auto bits = static_cast<std::uint32_t>(v);
        // Hex digits give a bit pattern, so "$FFFFFFFF" is -1 and "-$1" is also -1. Negating while
        // unsigned keeps the wrap well defined.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
        // One more than the largest positive value is let through so that "-2147483648" can be
        // read; the check after the sign rejects it when positive. Testing at each digit keeps v
        // from overflowing on long input.
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// --- TCustomIniFile: the typed operations are built on ReadString and WriteString.

std::int32_t TCustomIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                         std::int32_t Default) {
    // A missing key, an empty value and text that is no integer all end in Default.
    return TryStrToInt(ReadString(Section, Ident, "")).value_or(Default);
}

void TCustomIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                  std::int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

bool TCustomIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
    // Any nonzero integer is true, so "2" and "-1" are; a word such as "true" is no integer and
    // gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

// --- TIniFile

TIniFile::~TIniFile() {
    UpdateFile();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
    const auto v = profile::ReadValue(FileName(), Section, Ident);
    // Only a stored value is cut; Default is returned at full length.
    return v ? CutToUnits(*v, 2047) : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    if (!profile::WriteValue(FileName(), Section, Ident, Value))
        throw EIniFileException("Unable to write to " + FileName());
}

void TIniFile::UpdateFile() {
    // Every write is already durable in the file when it returns; nothing is buffered.
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
    // Asks for the key itself, because a key with an empty value exists too. The listed names come
    // without blanks, so Ident must lose its own before the comparison.
    for (const auto& k : profile::KeyNames(FileName(), Section))
        if (profile::SameName(k, profile::NameOf(Ident))) return true;
    return false;
}

// --- TQuibrelIniFile

std::unique_ptr<TQuibrelIniFile> TQuibrelIniFile::CreateEx(const std::string& AppName) {
    // The unit's assertion names a fixed line: callers and their logs see this exact message.
    if (AppName.find('/') != std::string::npos)
        throw EAssertionFailed("Assertion failure", "QuibrelTPU", 801);
    // This creates the application folder but not the file, which first appears with a successful
    // write.
    return std::make_unique<TQuibrelIniFile>(GetAppIniFile(AppName));
}

TColor TQuibrelIniFile::ReadColor(const std::string& Section, const std::string& Ident,
                                  TColor DefaultColor) {
    // The default travels as text and is parsed like a stored value; both forms ColorToString
    // produces are readable below, so a missing key gives DefaultColor back.
    const std::string s = ReadString(Section, Ident, ColorToString(DefaultColor));
    if (auto named = ColorFromName(s)) return *named;
    if (auto v = TryStrToInt(s)) return *v;
    // Reached only for a stored text that is neither name nor integer, an empty value included.
    throw EConvertError("''" + s + "'' is not a valid integer value");
}

void TQuibrelIniFile::WriteColor(const std::string& Section, const std::string& Ident,
                                 TColor Value) {
    WriteString(Section, Ident, ColorToString(Value));
}

void TQuibrelIniFile::WriteFont(const std::string& Section, const std::string& Ident,
                                const TFontData& aFont) {
    // Each line is a separate file write, so an exception midway leaves the earlier keys stored.
    // ReadFont takes the presence of the Name key as the sign of a stored font.
    WriteString(Section, Ident + "Name", aFont.Name);
    WriteInteger(Section, Ident + "CharSet", aFont.CharSet);
    WriteInteger(Section, Ident + "Color", aFont.Color);
    WriteInteger(Section, Ident + "Size", aFont.Size);
    WriteInteger(Section, Ident + "Style", aFont.Style);
}

bool TQuibrelIniFile::ReadFont(const std::string& Section, const std::string& Ident,
                               TFontData& StoredFont, const std::string& DefaultName) {
    // StoredFont is left untouched when there is no font, so the caller can fill it with defaults
    // beforehand.
    if (!ValueExists(Section, Ident + "Name")) return false;
    StoredFont.Name = ReadString(Section, Ident + "Name", DefaultName);
    StoredFont.CharSet =
        static_cast<std::uint8_t>(ReadInteger(Section, Ident + "CharSet", 0) & 0xFF);
    // The colour is an integer here, as WriteFont stores it; a colour name would read as 0.
    StoredFont.Color = ReadInteger(Section, Ident + "Color", 0);
    StoredFont.Size = ReadInteger(Section, Ident + "Size", 8);
    StoredFont.Style = static_cast<std::uint8_t>(ReadInteger(Section, Ident + "Style", 0) & 0xFF);
    return true;
}

void TQuibrelIniFile::WriteCheckbox(const std::string& Section, const std::string& Ident,
                                    TCheckBoxState State) {
    WriteInteger(Section, Ident, static_cast<std::int32_t>(State));
}

TCheckBoxState TQuibrelIniFile::ReadCheckbox(const std::string& Section, const std::string& Ident,
                                             TCheckBoxState DefaultState) {
    const std::int32_t n = ReadInteger(Section, Ident, static_cast<std::int32_t>(DefaultState));
    // Text that is no integer has already become the default; a stored number such as 3 raises
    // instead of being cast to a state that does not exist.
    if (n < 0 || n > 2) throw Exception("Cannot read checkbox state from INI for " + Ident);
    return static_cast<TCheckBoxState>(n);
}

// --- Shell open

ShellOpener SetShellOpener(ShellOpener opener) {
    // The previous opener is returned so that a caller can put it back.
    return std::exchange(CurrentOpener(), opener);
}

bool StartDetached(const std::string& command, const ShellOpenRequest& request) {
    const std::string program = ResolveProgram(command);
    if (program.empty()) return false;
    // The exec takes pointers to writable characters, so the texts are copied into locals that
    // outlive the fork. Parameters stay one argument, blanks and all; without them the list ends
    // after the document.
    std::string doc = request.Document;
    std::string params = request.Parameters.value_or("");
    std::string prog = program;
    char* argv[] = {prog.data(), doc.data(), request.Parameters ? params.data() : nullptr, nullptr};

    // The grandchild runs the opener; the child exits at once and is reaped here, so nothing is
    // waited for and no zombie stays. A close-on-exec pipe tells whether the exec happened.
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    const FileDescriptor readEnd(pipefd[0]);
    FileDescriptor writeEnd(pipefd[1]);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execve(argv[0], argv, environ);
            // Saved at once, before another call can change errno. The exec returns only on
            // failure, so reaching this line means the opener did not start.
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(writeEnd.Get(), &err, sizeof err);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // Closed here so that only the grandchild holds the write end: the read below ends at its
    // exec, or with the error it gives.
    writeEnd.Close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(readEnd.Get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    // Zero bytes mean the exec closed the pipe; a failed one sends its error number, so n is
    // positive. The exit status is needed as well, because a failed second fork also leaves the
    // pipe empty.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool ShellOpen(const std::string& Document, const std::optional<std::string>& Parameters,
               int ShowMode) {
    const ShellOpenRequest request{Document, Parameters, ShowMode};
    try {
        // The replacement receives the whole request, ShowMode included, which StartDetached does
        // not use.
        if (ShellOpener fake = CurrentOpener()) return fake(request);
        return StartDetached("xdg-open", request);
    } catch (...) {
        return false;
    }
}

bool OpenURL(const std::string& URL) {
    return ShellOpen(URL, std::nullopt, SW_SHOWNORMAL);
}

} // namespace culvane
