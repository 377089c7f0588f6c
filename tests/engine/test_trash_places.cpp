#include "paths.h"
#include "test_support.h"
#include "trash_places.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

struct Place {
    std::string path;
    bool in_trash;
};

void expect_places(const std::vector<Place>& places) {
    for (const Place& place : places) {
        EXPECT_EQ(fo::lies_in_trash(fo::utf8_to_path(place.path)), place.in_trash) << place.path;
    }
}

TEST(LiesInTrash, EveryKindOfTrashAndTheNamesThatOnlyLookLikeOne) {
    const ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
    expect_places({
        // Any user's home trash, its files and its info alike.
        {"/home/u/.local/share/Trash/files/x.jpg", true},
        {"/home/other/.local/share/Trash/info/x.jpg.trashinfo", true},
        {"/home/u/.local/share/Trash/files/deep/folder/x.jpg", true},
        {"/home/u/Trash/x.jpg", false},
        {"/home/u/share/Trash/x.jpg", false},
        {"/home/u/.local/Trash/x.jpg", false},
        {"/home/u/local/share/Trash/x.jpg", false},
        {"/home/u/.local/share/trash/x.jpg", false},
        {"/home/u/.local/share/Trash", false}, // a file of that name lies in no trash
        // Top folder trashes of any user.
        {"/mnt/d/.Trash-1000/files/y.jpg", true},
        {"/mnt/d/.Trash-0/files/y.jpg", true},
        {"/mnt/d/.Trash/1000/files/z.jpg", true},
        {"/mnt/d/sub/.Trash/1234/files/z.jpg", true},
        {"/mnt/d/.Trash-abc/y.jpg", false},
        {"/mnt/d/.Trash-/y.jpg", false},
        {"/mnt/d/.Trash-1000x/y.jpg", false},
        {"/mnt/d/.trash-1000/y.jpg", false},
        {"/mnt/d/.Trash-\xd9\xa1\xd9\xa0/y.jpg", false}, // digits, but not ASCII ones
        {"/mnt/d/.Trashy/1000/z.jpg", false},
        {"/mnt/d/.Trash/abc/z.jpg", false},
        {"/mnt/d/.Trash/z.jpg", false},
        {"/mnt/d/1000/z.jpg", false},
        // Dot parts count as the path means them.
        {"/mnt/d/.Trash-1000/../y.jpg", false},
        {"/mnt/d/x/../.Trash-1000/y.jpg", true},
        // The Windows bins: $Recycle.Bin anywhere, in any case.
        {"/mnt/d/$RECYCLE.BIN/S-1-5-21/$RAB12CD.jpg", true},
        {"/mnt/d/deep/$recycle.bin/a.jpg", true},
        {"/mnt/d/$RECYCLE.BIN.old/a.jpg", false},
        {"/mnt/d/RECYCLE.BIN/a.jpg", false},
        // The older bins at the top of a volume only.
        {"/RECYCLER/S-1-5-21/Dc1.jpg", true},
        {"/Recycled/Dc1.jpg", true},
        {"/System Volume Information/a.jpg", true},
        {"/mnt/nowhere/RECYCLER/a.jpg", false},
#ifdef __linux__
        {"/proc/RECYCLER/a.jpg", true}, // a mount point
#endif
#ifdef _WIN32
        {"C:\\$Recycle.Bin\\S-1-5-21\\a.jpg", true},
        {"c:/RECYCLER/a.jpg", true},
        {"D:\\System Volume Information\\a.jpg", true},
        {"C:\\Users\\u\\RECYCLER\\a.jpg", false},
        {"\\\\server\\share\\RECYCLED\\a.jpg", true},
        {"\\\\server\\share\\sub\\RECYCLED\\a.jpg", false},
        {"C:\\Users\\u\\.local\\share\\Trash\\files\\a.jpg", true},
        {"E:\\.Trash-1000\\files\\a.jpg", true},
#endif
    });
}

TEST(LiesInTrash, AnOrdinaryFolderNamedLikeAnOldBin) {
    TempDir temp;
    fs::create_directories(temp / "RECYCLER");
    fs::create_directories(temp / "System Volume Information");
    EXPECT_FALSE(fo::lies_in_trash(temp / "RECYCLER" / "a.jpg"));
    EXPECT_FALSE(fo::lies_in_trash(temp / "System Volume Information" / "a.jpg"));
}

TEST(LiesInTrash, TheHomeTrashOfXdgDataHome) {
    TempDir temp;
    const fs::path data = temp / "data";
    fs::create_directories(data / "Trash" / "files");
    const fs::path trashed = data / "Trash" / "files" / "x.jpg";
    const fs::path beside = data / "Trashcan" / "x.jpg";
    {
        const ScopedEnv data_home("XDG_DATA_HOME", data);
        EXPECT_TRUE(fo::lies_in_trash(trashed));
        EXPECT_FALSE(fo::lies_in_trash(beside));
        EXPECT_FALSE(fo::lies_in_trash(data / "x.jpg"));
    }
    {
        const ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
        EXPECT_FALSE(fo::lies_in_trash(trashed));
    }
    {
        // The base directory rules ignore a relative value.
        const ScopedEnv relative("XDG_DATA_HOME", fs::path("data"));
        EXPECT_FALSE(fo::lies_in_trash(fs::path("data") / "Trash" / "files" / "x.jpg"));
    }
#ifndef _WIN32
    // Set through a link, met by its real path (a scan resolves its root).
    fs::create_directory_symlink(data, temp / "alias");
    const ScopedEnv through_link("XDG_DATA_HOME", temp / "alias");
    EXPECT_TRUE(fo::lies_in_trash(fs::canonical(data) / "Trash" / "files" / "x.jpg"));
    EXPECT_TRUE(fo::lies_in_trash(temp / "alias" / "Trash" / "files" / "x.jpg"));
#endif
}

TEST(TrashPlaces, TheFolderItselfNotWhatLiesInIt) {
    const ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
    const fo::TrashPlaces places;
    const std::pair<const char*, bool> folders[] = {
        {"/home/u/.local/share/Trash", true},
        {"/home/u/.local/share/Trash/files", false},
        {"/home/u/.local/share", false},
        {"/mnt/d/.Trash", false},
        {"/mnt/d/.Trash/1000", true},
        {"/mnt/d/.Trash/1000/files", false},
        {"/mnt/d/.Trash-1000", true},
        {"/mnt/d/.Trash-1000/", true},
        {"/mnt/d/$Recycle.Bin", true},
        {"/mnt/d/$Recycle.Bin/S-1-5-21", false},
        {"/RECYCLER", true},
        {"/RECYCLER/", true},
        {"/mnt/nowhere/RECYCLER", false},
    };
    for (const auto& [folder, trash] : folders) {
        EXPECT_EQ(places.is_trash_folder(fs::path(folder)), trash) << folder;
    }
}

} // namespace
