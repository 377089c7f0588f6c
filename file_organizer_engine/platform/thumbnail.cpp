#include "platform/thumbnail.h"

#include "platform/file_system.h"
#include "platform/shell_target.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>
#endif

namespace file_organizer_engine::platform {

#ifdef _WIN32

namespace {

// The published identifier of IShellItemImageFactory, parsed at every call; a failed parse
// leaves it zero and the shell call then fails.
GUID native_guid(const wchar_t* text) {
    GUID guid{};
    CLSIDFromString(text, &guid);
    return guid;
}

std::optional<ThumbnailPixels> bitmap_pixels(HBITMAP bitmap) {
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight == 0) {
        return std::nullopt;
    }
    ThumbnailPixels pixels;
    pixels.width = info.bmWidth;
    pixels.height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    if (pixels.width > 16384 || pixels.height > 16384) {
        return std::nullopt;
    }
    pixels.bgra.resize(static_cast<std::size_t>(pixels.width) *
                       static_cast<std::size_t>(pixels.height) * 4u);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = pixels.width;
    header.bmiHeader.biHeight = -pixels.height; // top-down rows
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return std::nullopt;
    }
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(pixels.height),
                               pixels.bgra.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != pixels.height) {
        return std::nullopt;
    }
    return pixels;
}

} // namespace

std::optional<ThumbnailPixels> shell_thumbnail(const std::filesystem::path& path, int width,
                                               int height) {
    // A single-threaded apartment for the calling (GUI) thread; never uninitialised, so
    // a second call finds it in place.
    CoInitialize(nullptr);
    try {
        const GUID factory_id = native_guid(L"{bcc18b79-ba16-442f-80c4-8a59c30c463b}");
        IShellItemImageFactory* factory = nullptr;
        // A path the shell reads as this very file, never a neighbour or a device.
        const std::optional<std::filesystem::path> native = desktop_path(path);
        if (!native) {
            return std::nullopt;
        }
        const HRESULT created = SHCreateItemFromParsingName(native->c_str(), nullptr, factory_id,
                                                            reinterpret_cast<void**>(&factory));
        if (created != S_OK || factory == nullptr) {
            return std::nullopt;
        }
        const SIZE size{std::max(64, width), std::max(64, height)};
        HBITMAP bitmap = nullptr;
        // SIIGBF_BIGGERSIZEOK: a larger image is fine; without the thumbnail-only flag the
        // shell may answer with the type's icon.
        const HRESULT got = factory->GetImage(size, SIIGBF_BIGGERSIZEOK, &bitmap);
        factory->Release();
        if (got != S_OK || bitmap == nullptr) {
            return std::nullopt;
        }
        std::optional<ThumbnailPixels> pixels;
        try {
            pixels = bitmap_pixels(bitmap);
        } catch (...) {
            DeleteObject(bitmap);
            throw;
        }
        DeleteObject(bitmap);
        return pixels;
    } catch (...) {
        return std::nullopt;
    }
}

#else

std::optional<ThumbnailPixels> shell_thumbnail(const std::filesystem::path&, int, int) {
    return std::nullopt;
}

#endif

double thumbnail_source_time(const std::filesystem::path& path) {
    return stat_path(path).modified;
}

} // namespace file_organizer_engine::platform
