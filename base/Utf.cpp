// Lossless UTF-8 decoder and encoder with an ASCII fast path.
#include "base/Utf.h"

#include "base/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane {

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
constexpr char16_t kEscapeBase = 0xDC00;

inline bool IsCont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at p (Unicode Table 3-7), or 0 when the byte at p
// does not start one within [p, end).
inline int WellFormedLength(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char b0 = p[0];
    const std::ptrdiff_t avail = end - p;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (avail < 2 || !IsCont(p[1])) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 3) return 0;
        const unsigned char b1 = p[1];
        const unsigned char lo = (b0 == 0xE0) ? 0xA0 : 0x80;
        const unsigned char hi = (b0 == 0xED) ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || !IsCont(p[2])) return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 4) return 0;
        const unsigned char b1 = p[1];
        const unsigned char lo = (b0 == 0xF0) ? 0x90 : 0x80;
        const unsigned char hi = (b0 == 0xF4) ? 0x8F : 0xBF;
        if (b1 < lo || b1 > hi || !IsCont(p[2]) || !IsCont(p[3])) return 0;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Decoded units are gathered in a small buffer and appended in blocks: appending to a
// std::u16string one unit at a time costs a capacity check per unit.
class UnitSink {
public:
    explicit UnitSink(std::u16string& out) : out_(out) {}
    ~UnitSink() { Flush(); }
    UnitSink(const UnitSink&) = delete;
    UnitSink& operator=(const UnitSink&) = delete;

    // Room for at least `need` more units.
    char16_t* Reserve(std::size_t need) {
        if (n_ + need > kSize) Flush();
        return buf_ + n_;
    }
    void Commit(std::size_t count) { n_ += count; }
    void Put(char16_t u) {
        if (n_ == kSize) Flush();
        buf_[n_++] = u;
    }
    void Flush() {
        out_.append(buf_, n_);
        n_ = 0;
    }

private:
    static constexpr std::size_t kSize = 32768;
    std::u16string& out_;
    std::size_t n_ = 0;
    char16_t buf_[kSize];
};

} // namespace

std::size_t Utf8WholeEnd(std::string_view bytes) {
    // Only the sequence begun by the last byte that is no continuation byte can run past the
    // end, and only when that byte is among the last four: a sequence is at most four bytes,
    // and the decoder takes the bytes after one as they come.
    for (std::size_t k = bytes.size(); k > 0 && bytes.size() - k < 4; --k) {
        const auto lead = static_cast<unsigned char>(bytes[k - 1]);
        if (IsCont(lead)) continue;
        const std::size_t need = lead >= 0xF0 && lead <= 0xF4   ? 4
                                 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xC2 && lead <= 0xDF ? 2
                                                                : 1;
        return bytes.size() - (k - 1) >= need ? bytes.size() : k - 1;
    }
    return bytes.size();
}

void DecodeUtf8Append(std::string_view bytes, std::u16string& out, DecodeOptions options) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    const bool norm = options.normaliseLineEnds;
    // Each byte gives at most one unit, plus one more per lone line end when normalising.
    // Reserving the exact bound up front means the text is never moved while it grows.
    // The line ends are counted only when the room already there might not be enough (a caller
    // that reserved the whole text's room pays nothing here).
    std::size_t bound = bytes.size();
    if (norm && out.capacity() - out.size() < 2 * bytes.size()) {
        bound += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        bound += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
    }
    if (out.capacity() - out.size() < bound) {
        out.reserve(out.size() + bound);
        AdviseLargePages(out.data() + out.size(), bound * sizeof(char16_t));
    }
    UnitSink sink(out);
    while (p < end) {
#if defined(__SSE2__)
        // Widen runs of plain ASCII 16 bytes at a time; stop at CR/LF when normalising.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            int stop = _mm_movemask_epi8(v); // high bit set: not ASCII
            if (norm) {
                stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
                stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            }
            const int take = stop ? __builtin_ctz(static_cast<unsigned>(stop)) : 16;
            char16_t* d = sink.Reserve(16);
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
            sink.Commit(static_cast<std::size_t>(take));
            p += take;
            if (take < 16) break;
        }
        if (p >= end) break;
#endif
        const unsigned char b = *p;
        if (b < 0x80) {
            if (norm && (b == '\r' || b == '\n')) {
                char16_t* d = sink.Reserve(2);
                d[0] = kCR;
                d[1] = kLF;
                sink.Commit(2);
                // CR LF is one line end; CR alone and LF alone are one each.
                p += (b == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            } else {
                sink.Put(b);
                ++p;
            }
            continue;
        }
        char32_t cp = 0;
        int len = WellFormedLength(p, end, cp);
        if (len == 0 && options.surrogateUnits && b == 0xED && end - p >= 3 && p[1] >= 0xA0 &&
            p[1] <= 0xBF && IsCont(p[2])) {
            cp = (char32_t(0x0D) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            len = 3;
        }
        if (len == 0) {
            sink.Put(static_cast<char16_t>(kEscapeBase + b));
            ++p;
        } else if (cp >= 0x10000) {
            char16_t* d = sink.Reserve(2);
            cp -= 0x10000;
            d[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
            d[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            sink.Commit(2);
            p += len;
        } else {
            sink.Put(static_cast<char16_t>(cp));
            p += len;
        }
    }
}

std::u16string DecodeUtf8(std::string_view bytes, DecodeOptions options) {
    std::u16string out;
    DecodeUtf8Append(bytes, out, options);
    return out;
}

void EncodeUtf8Append(std::u16string_view text, std::string& out, LoneSurrogate lone) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    constexpr std::size_t kBlock = 65536;
    char buf[kBlock + 16];
    std::size_t n = 0;
    auto flush = [&] {
        out.append(buf, n);
        n = 0;
    };
    while (p < end) {
        if (n > kBlock - 16) flush();
#if defined(__SSE2__)
        // Narrow runs of ASCII 8 units at a time.
        while (end - p >= 8 && n <= kBlock - 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Units above 0x7F have a bit set in 0xFF80.
            const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
            const int nonAscii =
                _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) ^ 0xFFFF;
            const __m128i packed = _mm_packus_epi16(v, v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + n), packed);
            const int take = nonAscii ? __builtin_ctz(static_cast<unsigned>(nonAscii)) / 2 : 8;
            n += static_cast<std::size_t>(take);
            p += take;
            if (take < 8) break;
        }
        if (p >= end) break;
        if (n > kBlock - 16) continue;
#endif
        const char16_t u = *p++;
        if (u < 0x80) {
            buf[n++] = static_cast<char>(u);
        } else if (u < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (u >> 6));
            buf[n++] = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p) - 0xDC00);
            ++p;
            buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (u >= 0xDC80 && u <= 0xDCFF && lone != LoneSurrogate::GeneralizedAll) {
            buf[n++] = static_cast<char>(u - kEscapeBase); // an escaped byte goes back as itself
        } else if (u >= 0xD800 && u <= 0xDFFF &&
                   (lone == LoneSurrogate::QuestionMark || lone == LoneSurrogate::Replacement)) {
            if (lone == LoneSurrogate::QuestionMark) {
                buf[n++] = '?';
            } else {
                buf[n++] = static_cast<char>(0xEF);
                buf[n++] = static_cast<char>(0xBF);
                buf[n++] = static_cast<char>(0xBD);
            }
        } else {
            buf[n++] = static_cast<char>(0xE0 | (u >> 12));
            buf[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    flush();
}

// unitsMode is the text's form's (TextForm::PaneUnits), told where the text was opened: the one
// difference between the forms that the pane's bytes keep.
std::string PaneBytes(std::u16string_view text, bool unitsMode) {
    return EncodeUtf8(text, unitsMode ? LoneSurrogate::GeneralizedAll : LoneSurrogate::Generalized);
}

std::u16string PaneText(std::string_view bytes, bool unitsMode) {
    DecodeOptions o;
    o.surrogateUnits = unitsMode;
    return DecodeUtf8(bytes, o);
}

std::string EncodeUtf8(std::u16string_view text, LoneSurrogate lone) {
    std::string out;
    out.reserve(text.size());
    EncodeUtf8Append(text, out, lone);
    return out;
}

} // namespace culvane
