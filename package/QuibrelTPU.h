// The settings-file classes and the shell-open helpers.
//
// TQuibrelIniFile stands for one INI file and reads or writes one value per call, straight
// through the profile service: nothing is cached, so writes by another object or program are
// seen at the next read. Reads never fail (a missing file, section or key gives the default);
// a write that cannot be stored raises EIniFileException "Unable to write to <file>".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace culvane {

using TColor = std::int32_t;

// Named colours used in the stored text form of a colour.
constexpr TColor clBlack = 0x00000000, clMaroon = 0x00000080, clGreen = 0x00008000,
                 clOlive = 0x00008080, clNavy = 0x00800000, clPurple = 0x00800080,
                 clTeal = 0x00808000, clGray = 0x00808080, clSilver = 0x00C0C0C0,
                 clRed = 0x000000FF, clLime = 0x0000FF00, clYellow = 0x0000FFFF,
                 clBlue = 0x00FF0000, clFuchsia = 0x00FF00FF, clAqua = 0x00FFFF00,
                 clWhite = 0x00FFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);

// The text form of a colour: its name, or "$" and eight upper-case hexadecimal digits.
std::string ColorToString(TColor color);
// The colour of a name (letter case ignored).
std::optional<TColor> ColorFromName(const std::string& name);

// The integer rule of stored values: optional leading blanks, a sign, then decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X" (at most eight significant digits, taken
// as a 32-bit pattern), running to the end of the text.
std::optional<std::int32_t> TryStrToInt(const std::string& text);

// Font style flags.
enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFontData {
    std::string Name = "MS Sans Serif";
    std::uint8_t CharSet = 1;
    TColor Color = clWindowText;
    std::int32_t Size = 8;
    std::uint8_t Style = 0; // TFontStyle flags added up
};

enum TCheckBoxState { cbUnchecked = 0, cbChecked = 1, cbGrayed = 2 };

// The abstract settings-file interface.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : FileName_(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return FileName_; }

    virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                   const std::string& Default) = 0;
    virtual void WriteString(const std::string& Section, const std::string& Ident,
                             const std::string& Value) = 0;
    virtual std::int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                                     std::int32_t Default);
    virtual void WriteInteger(const std::string& Section, const std::string& Ident,
                              std::int32_t Value);
    virtual bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
    virtual void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
    virtual void UpdateFile() = 0;
    virtual bool ValueExists(const std::string& Section, const std::string& Ident) = 0;

private:
    std::string FileName_;
};

// An INI file through the profile service.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}
    // Releasing the object flushes the file (every write is already in it).
    ~TIniFile() override;

    // The stored value (also an empty one), cut to 2047 UTF-16 code units, a byte that is not
    // part of a UTF-8 character counting as one; Default when the file, section or key is
    // missing.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) override;
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value) override;
    void UpdateFile() override;
    bool ValueExists(const std::string& Section, const std::string& Ident) override;
};

class TQuibrelIniFile : public TIniFile {
public:
    // Records the file name; touches no file.
    explicit TQuibrelIniFile(std::string fileName) : TIniFile(std::move(fileName)) {}
    // The INI file named after the application in its per-user folder, which is created when
    // missing. Raises EAssertionFailed when AppName holds the path delimiter.
    static std::unique_ptr<TQuibrelIniFile> CreateEx(const std::string& AppName);

    // Raises EConvertError "''<text>'' is not a valid integer value" for a stored text that is
    // neither a colour name nor an integer.
    TColor ReadColor(const std::string& Section, const std::string& Ident, TColor DefaultColor);
    void WriteColor(const std::string& Section, const std::string& Ident, TColor Value);
    void WriteFont(const std::string& Section, const std::string& Ident, const TFontData& aFont);
    // False, and StoredFont unchanged, when Ident + "Name" is missing.
    bool ReadFont(const std::string& Section, const std::string& Ident, TFontData& StoredFont,
                  const std::string& DefaultName);
    void WriteCheckbox(const std::string& Section, const std::string& Ident, TCheckBoxState State);
    // Raises "Cannot read checkbox state from INI for <Ident>" for integers other than 0, 1, 2.
    TCheckBoxState ReadCheckbox(const std::string& Section, const std::string& Ident,
                                TCheckBoxState DefaultState);
};

// Show commands for ShellOpen.
constexpr int SW_SHOWNORMAL = 1;

// Asks the desktop to open a document or URL with its associated program, without a shell and
// without waiting; true when the opener could be started. Raises nothing.
bool ShellOpen(const std::string& Document, const std::optional<std::string>& Parameters,
               int ShowMode);
// ShellOpen(URL, no parameters, SW_SHOWNORMAL).
bool OpenURL(const std::string& URL);

// What ShellOpen runs; tests put a fake in its place.
struct ShellOpenRequest {
    std::string Document;
    std::optional<std::string> Parameters;
    int ShowMode;
};
using ShellOpener = bool (*)(const ShellOpenRequest&);
// Sets the opener and gives the previous one; nullptr restores the desktop's opener.
ShellOpener SetShellOpener(ShellOpener opener);
// The desktop's opener: the program `command` (xdg-open normally) started with the document
// (and parameters) as separate arguments.
bool StartDetached(const std::string& command, const ShellOpenRequest& request);

} // namespace culvane
