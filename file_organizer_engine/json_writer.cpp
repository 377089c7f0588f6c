#include "json_writer.h"

#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace file_organizer_engine {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_unit_escape(std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(HEX_DIGITS[(unit >> shift) & 0xFu]);
    }
}

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte <= 0x7E) {
            if (byte == '"' || byte == '\\') {
                out.push_back('\\');
            }
            out.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        const auto code_point = decode_utf8(text, pos);
        if (!code_point) {
            // A raw byte of a Linux file name: kept recognisable, as U+DC00 + byte.
            append_unit_escape(out, 0xDC00u + byte);
            continue;
        }
        switch (*code_point) {
        case U'\b':
            out += "\\b";
            break;
        case U'\f':
            out += "\\f";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        default:
            if (*code_point < 0x10000) {
                append_unit_escape(out, *code_point);
            } else {
                const char32_t offset = *code_point - 0x10000;
                append_unit_escape(out, 0xD800u + (offset >> 10));
                append_unit_escape(out, 0xDC00u + (offset & 0x3FFu));
            }
        }
    }
    out.push_back('"');
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The shortest digits that read back to the same double (std::to_chars rounds correctly on
// every platform), laid out by magnitude: fixed for 1e-4 <= |x| < 1e16, otherwise scientific
// with a signed exponent of at least two digits.
void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e_pos + 2, text.data() + text.size(), exponent);
    if (text[e_pos + 1] == '-') {
        exponent = -exponent;
    }
    if (exponent < -4 || exponent >= 16) {
        out += text;
        return;
    }
    std::string_view mantissa = text.substr(0, e_pos);
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    if (exponent >= 0) {
        const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole_digits) {
            out += digits;
            out.append(whole_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole_digits);
            out.push_back('.');
            out.append(digits, whole_digits);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

struct Layout {
    bool indented = false;
    std::string_view line_break;
};

void append_value(std::string& out, const Json& value, const Layout& layout, std::size_t depth);

void begin_member(std::string& out, bool first, const Layout& layout, std::size_t depth) {
    if (layout.indented) {
        if (!first) {
            out.push_back(',');
        }
        out += layout.line_break;
        out.append(2 * depth, ' ');
    } else if (!first) {
        out += ", ";
    }
}

void end_container(std::string& out, char close, const Layout& layout, std::size_t depth) {
    if (layout.indented) {
        out += layout.line_break;
        out.append(2 * depth, ' ');
    }
    out.push_back(close);
}

void append_value(std::string& out, const Json& value, const Layout& layout, std::size_t depth) {
    switch (value.type()) {
    case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : members) {
            begin_member(out, first, layout, depth + 1);
            first = false;
            append_string(out, key);
            out += ": ";
            append_value(out, member, layout, depth + 1);
        }
        end_container(out, '}', layout, depth);
        return;
    }
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : elements) {
            begin_member(out, first, layout, depth + 1);
            first = false;
            append_value(out, element, layout, depth + 1);
        }
        end_container(out, ']', layout, depth);
        return;
    }
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        append_integer(out, value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        append_integer(out, value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        append_float(out, value.get<double>());
        return;
    case Json::value_t::binary: {
        // Not one of our forms; written as the list of its bytes rather than dropped.
        Json bytes = Json::array();
        for (const std::uint8_t byte : value.get_binary()) {
            bytes.push_back(byte);
        }
        append_value(out, bytes, layout, depth);
        return;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        return;
    }
    out += "null";
}

} // namespace

std::string to_compact_json(const Json& value) {
    std::string out;
    append_value(out, value, Layout{}, 0);
    return out;
}

std::string to_indented_json(const Json& value, std::string_view line_break) {
    std::string out;
    append_value(out, value, Layout{true, line_break}, 0);
    return out;
}

std::string json_string_literal(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    append_string(out, utf8);
    return out;
}

void append_json_string(std::string& out, std::string_view utf8) {
    append_string(out, utf8);
}

void append_json_number(std::string& out, std::uint64_t value) {
    append_integer(out, value);
}

void append_json_number(std::string& out, std::int64_t value) {
    append_integer(out, value);
}

void append_json_number(std::string& out, double value) {
    append_float(out, value);
}

} // namespace file_organizer_engine
