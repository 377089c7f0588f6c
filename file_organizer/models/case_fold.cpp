/*
 * Folds a text one code point at a time. Surrogate pairs are joined first, the table of full
 * foldings is asked next, and Qt's one-to-one folding takes the code points that have no entry
 * there. One code point can become up to three, so the result may be longer than the text.
 */
#include "models/case_fold.h"

#include <algorithm>
#include <array>

namespace {

struct FullFolding {
    char32_t code;
    std::array<char32_t, 3> folded;
};

constexpr FullFolding FULL_FOLDINGS[] = {
#include "models/case_folding_table.inc"
};

const FullFolding* full_folding(char32_t code) {
    const auto* end = std::end(FULL_FOLDINGS);
    // A binary search, so the table must stay in ascending order of code.
    const auto* found = std::lower_bound(
        std::begin(FULL_FOLDINGS), end, code,
        [](const FullFolding& entry, char32_t value) { return entry.code < value; });
    return found != end && found->code == code ? found : nullptr;
}

void append_code_point(QString& out, char32_t code) {
    if (QChar::requiresSurrogates(code)) {
        out.append(QChar(QChar::highSurrogate(code)));
        out.append(QChar(QChar::lowSurrogate(code)));
    } else {
        out.append(QChar(static_cast<char16_t>(code)));
    }
}

} // namespace

QString case_fold(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text.at(i).unicode();
        // An unpaired surrogate fails this test and is folded alone.
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (const FullFolding* full = full_folding(code)) {
            for (char32_t part : full->folded) {
                // Zeros pad foldings of fewer than three code points.
                if (part != 0) {
                    append_code_point(out, part);
                }
            }
        } else {
            append_code_point(out, QChar::toCaseFolded(code));
        }
    }
    return out;
}
