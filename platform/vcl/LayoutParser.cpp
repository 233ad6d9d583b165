#include "LayoutParser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    TLayoutObject Document() {
        SkipSpace();
        TLayoutObject root = Object();
        SkipSpace();
        if (pos_ < s_.size()) Fail("Text after the last 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw EReadError("Error reading layout, line " + std::to_string(line_) + ": " + what);
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

    void SkipSpace() {
        while (!AtEnd()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    static bool IdentStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    }
    static bool IdentChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    std::string Ident() {
        SkipSpace();
        if (!IdentStart(Peek())) Fail("Identifier expected");
        size_t start = pos_;
        while (IdentChar(Peek()))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // A property name may be dotted: Font.Height, Glyph.Data, SQL.Strings.
    std::string DottedIdent() {
        std::string name = Ident();
        while (Peek() == '.') {
            ++pos_;
            name += '.';
            name += Ident();
        }
        return name;
    }

    void Expect(char c) {
        SkipSpace();
        if (Peek() != c) Fail(std::string("'") + c + "' expected");
        ++pos_;
    }

    bool PeekWord(const char* word) {
        SkipSpace();
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        return pos_ + n >= s_.size() || !IdentChar(s_[pos_ + n]);
    }

    TLayoutObject Object() {
        if (!PeekWord("object") && !PeekWord("inherited") && !PeekWord("inline"))
            Fail("'object' expected");
        Ident();
        TLayoutObject obj;
        obj.line = line_;
        std::string first = Ident();
        SkipSpace();
        if (Peek() == ':') {
            ++pos_;
            obj.name = first;
            obj.className = Ident();
        } else {
            obj.className = first;
        }
        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail("'end' expected");
            if (PeekWord("end")) {
                Ident();
                return obj;
            }
            if (PeekWord("object") || PeekWord("inherited") || PeekWord("inline")) {
                obj.children.push_back(Object());
                continue;
            }
            TLayoutProperty p;
            p.line = line_;
            p.name = DottedIdent();
            Expect('=');
            p.value = Value();
            obj.properties.push_back(std::move(p));
        }
    }

    TPropValue Value() {
        SkipSpace();
        char c = Peek();
        TPropValue v;
        if (c == '\'' || c == '#') {
            v.kind = TPropValue::Kind::String;
            v.text = StringValue();
        } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) {
            Number(v);
        } else if (c == '$') {
            ++pos_;
            size_t start = pos_;
            while (std::isxdigit(static_cast<unsigned char>(Peek())))
                ++pos_;
            if (start == pos_) Fail("Hexadecimal digits expected");
            v.kind = TPropValue::Kind::Integer;
            v.integer = std::strtoll(s_.substr(start, pos_ - start).c_str(), nullptr, 16);
        } else if (IdentStart(c)) {
            v.kind = TPropValue::Kind::Ident;
            v.text = DottedIdent();
        } else if (c == '[') {
            ++pos_;
            v.kind = TPropValue::Kind::Set;
            SkipSpace();
            if (Peek() != ']') {
                for (;;) {
                    v.items.push_back(Ident());
                    SkipSpace();
                    if (Peek() == ',') {
                        ++pos_;
                        continue;
                    }
                    break;
                }
            }
            Expect(']');
        } else if (c == '{') {
            ++pos_;
            v.kind = TPropValue::Kind::Binary;
            int high = -1;
            for (;;) {
                SkipSpace();
                if (AtEnd()) Fail("'}' expected");
                char h = s_[pos_++];
                if (h == '}') break;
                if (!std::isxdigit(static_cast<unsigned char>(h))) Fail("Invalid binary value");
                int d = std::isdigit(static_cast<unsigned char>(h))
                            ? h - '0'
                            : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10;
                if (high < 0) {
                    high = d;
                } else {
                    v.bytes.push_back(static_cast<uint8_t>(high * 16 + d));
                    high = -1;
                }
            }
            if (high >= 0) Fail("Invalid binary value: odd number of digits");
        } else if (c == '(') {
            ++pos_;
            v.kind = TPropValue::Kind::Strings;
            for (;;) {
                SkipSpace();
                char d = Peek();
                if (d == ')') {
                    ++pos_;
                    break;
                }
                if (d == '\'' || d == '#')
                    v.items.push_back(StringValue());
                else
                    Fail("String expected in list");
            }
        } else if (c == '<') {
            ++pos_;
            // Collections: the layout holds only empty ones.
            v.kind = TPropValue::Kind::Strings;
            SkipSpace();
            if (Peek() != '>') Fail("Collection items are not supported");
            ++pos_;
        } else {
            Fail("Invalid property value");
        }
        return v;
    }

    void Number(TPropValue& v) {
        size_t start = pos_;
        if (Peek() == '-' || Peek() == '+') ++pos_;
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("Number expected");
        bool fraction = false;
        while (std::isdigit(static_cast<unsigned char>(Peek())))
            ++pos_;
        if (Peek() == '.' && pos_ + 1 < s_.size() &&
            std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
            fraction = true;
            ++pos_;
            while (std::isdigit(static_cast<unsigned char>(Peek())))
                ++pos_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            fraction = true;
            ++pos_;
            if (Peek() == '-' || Peek() == '+') ++pos_;
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("Invalid number");
            while (std::isdigit(static_cast<unsigned char>(Peek())))
                ++pos_;
        }
        std::string text = s_.substr(start, pos_ - start);
        if (fraction) {
            v.kind = TPropValue::Kind::Float;
            v.number = std::strtod(text.c_str(), nullptr);
        } else {
            errno = 0;
            v.kind = TPropValue::Kind::Integer;
            v.integer = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == ERANGE) Fail("Integer out of range");
            v.number = static_cast<double>(v.integer);
        }
    }

    // 'quoted' parts ('' is a quote) and #code characters, adjacent or joined by '+'.
    std::string StringValue() {
        std::string out;
        uint32_t pendingHigh = 0; // a high surrogate waiting for its pair
        auto flushHigh = [&] {
            if (pendingHigh) AppendUtf8(out, 0xFFFD);
            pendingHigh = 0;
        };
        for (;;) {
            char c = Peek();
            if (c == '\'') {
                flushHigh();
                ++pos_;
                for (;;) {
                    if (AtEnd() || Peek() == '\n') Fail("Unterminated string");
                    char d = s_[pos_++];
                    if (d == '\'') {
                        if (Peek() == '\'') {
                            out += '\'';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    out += d;
                }
            } else if (c == '#') {
                ++pos_;
                size_t start = pos_;
                uint32_t code = 0;
                if (Peek() == '$') {
                    ++pos_;
                    start = pos_;
                    while (std::isxdigit(static_cast<unsigned char>(Peek())))
                        ++pos_;
                    code = static_cast<uint32_t>(
                        std::strtoul(s_.substr(start, pos_ - start).c_str(), nullptr, 16));
                } else {
                    while (std::isdigit(static_cast<unsigned char>(Peek())))
                        ++pos_;
                    code = static_cast<uint32_t>(
                        std::strtoul(s_.substr(start, pos_ - start).c_str(), nullptr, 10));
                }
                if (start == pos_ || code > 0xFFFF) Fail("Invalid character code");
                if (code >= 0xD800 && code < 0xDC00) {
                    flushHigh();
                    pendingHigh = code;
                } else if (code >= 0xDC00 && code < 0xE000 && pendingHigh) {
                    AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00));
                    pendingHigh = 0;
                } else {
                    flushHigh();
                    AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
                }
            } else {
                // A '+' at the end of a line carries the string on to the next.
                size_t save = pos_;
                int saveLine = line_;
                SkipSpace();
                if (Peek() == '+') {
                    ++pos_;
                    SkipSpace();
                    if (Peek() == '\'' || Peek() == '#') continue;
                    Fail("String expected after '+'");
                }
                pos_ = save;
                line_ = saveLine;
                break;
            }
        }
        flushHigh();
        return out;
    }

    const std::string& s_;
    size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

TLayoutObject ParseLayout(const std::string& text) {
    return Parser(text).Document();
}
