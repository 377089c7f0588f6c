#pragma once

#include "file_record.h"

#include <QString>

#include <string>

// The folder tree's filter: whether a filter text occurs in a record's full path, without
// regard to letter case (full Unicode case folding of both, white space around the text
// ignored). Asked row after row: the rows of a folder share the start of their paths (the
// folder and a separator), which is decoded and folded once per folder.
class PathFilter {
public:
    explicit PathFilter(const QString& text);

    // A blank text, which every row passes.
    bool blank() const { return m_query.isEmpty(); }
    bool matches(const file_organizer_engine::FileRecord& record);

private:
    const QString m_query; // trimmed and folded
    bool m_known = false;
    std::string m_start;
    bool m_start_matches = false;
    QString m_start_tail;
};
