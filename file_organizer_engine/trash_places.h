#pragma once

#include <filesystem>
#include <vector>

namespace file_organizer_engine {

// The folders where systems keep what the user threw away. A file there is already gone
// as far as the user knows: the walk never enters such a folder, and no rule keeps such a
// copy in place of a live one. The same rules hold on every platform, since a Linux user
// may scan a Windows drive and the other way round:
// - the home trash, $XDG_DATA_HOME/Trash, and any ".local/share/Trash" (scanning /home walks
//   every user's own);
// - a top folder's trash of any user, "<dir>/.Trash/<uid>" and "<dir>/.Trash-<uid>";
// - "$Recycle.Bin" anywhere, in any letter case;
// - "RECYCLER", "RECYCLED" and "System Volume Information" in any letter case, directly in
//   the top of a volume (see platform::is_volume_top): elsewhere they are ordinary names.
class TrashPlaces {
public:
    // Reads XDG_DATA_HOME now.
    TrashPlaces();

    // Whether the folder itself is a trash folder (not merely one inside it).
    bool is_trash_folder(const std::filesystem::path& folder) const;

    // Whether the path lies inside a trash folder.
    bool contains(const std::filesystem::path& path) const;

private:
    // $XDG_DATA_HOME/Trash as written and without links; empty when the variable is unset.
    std::vector<std::filesystem::path> m_home_trashes;
};

// Whether a file path lies inside any trash folder (see TrashPlaces).
bool lies_in_trash(const std::filesystem::path& path);

} // namespace file_organizer_engine
