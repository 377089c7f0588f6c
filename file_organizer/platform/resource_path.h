#pragma once

#include <QString>

// The resource folder joined with `relative_path`. Resources stand beside the program;
// an installed Linux build keeps them in its data folder (<prefix>/share/file-organizer).
// Whether the file exists is left to the caller.
QString resource_path(const QString& relative_path);

// The lookup of resource_path for a program whose files stand in `program_folder`.
QString resource_path_for(const QString& program_folder, const QString& relative_path);

// Replaces the resource folder (tests); an empty text restores the lookup.
void set_resource_folder(const QString& folder);
