#include "models/path_filter.h"

#include "models/case_fold.h"
#include "platform/qt_text.h"

#include <string_view>

PathFilter::PathFilter(const QString& text)
    : m_query(case_fold(text.trimmed())) {}

bool PathFilter::matches(const file_organizer_engine::FileRecord& record) {
    if (blank()) {
        return true;
    }
    // The start and then the name, each decoded and folded, give the folded path: folding
    // goes code point by code point, and the separator ends any byte sequence before it.
    const std::string_view path = record.path();
    const std::string_view name = record.name();
    const std::string_view start = path.substr(0, path.size() - name.size());
    if (!m_known || start != m_start) {
        m_known = true;
        m_start.assign(start);
        const QString folded = case_fold(to_qstring(start));
        m_start_matches = folded.contains(m_query);
        // A match not within the start ends in the name and begins at most
        // query-length - 1 characters before it.
        m_start_tail = folded.right(m_query.size() - 1);
    }
    if (m_start_matches) {
        return true;
    }
    if (name.starts_with("\xEF\xBB\xBF")) {
        // Decoded on its own, a name would lose its leading byte order mark.
        return case_fold(to_qstring(path)).contains(m_query);
    }
    return (m_start_tail + case_fold(to_qstring(name))).contains(m_query);
}
