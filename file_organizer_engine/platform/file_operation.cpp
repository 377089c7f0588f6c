/*
 * Sends a batch of shell items to the Recycle Bin and reports what became of each one. Names
 * become IShellItem objects in a vector of Item, and RecycleSink writes results straight into that
 * vector while the shell calls it back. Because a refused item may stop the rest of its operation,
 * the work runs in rounds, each queueing just the items still marked untouched. The COM apartment
 * has to be entered before the first shell object is made and left after the last one is released.
 */
#include "platform/file_operation.h"

#ifdef _WIN32

#include "platform/file_system.h"
#include "recycle_rules.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

namespace file_organizer_engine::platform {

namespace {

// Silent, no questions, no error dialog; recycled rather than deleted.
constexpr DWORD OPERATION_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI |
                                  FOF_NOCONFIRMMKDIR | FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE;

// What the sink answers for an item it refuses: the shell then leaves it where it is.
constexpr HRESULT REFUSAL = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// Asks the system for the text of the code, trims it and converts it to UTF-8. A code without a
// system text gives its eight hex digits instead, so the reason is not empty.
std::string hresult_message(HRESULT result) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    // FormatMessageW allocated this buffer itself, so it has to go back through LocalFree; the
    // text was already copied into `message`.
    if (text != nullptr) {
        LocalFree(text);
    }
    // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "Windows error 0x%08lX",
                      static_cast<unsigned long>(result));
        return code;
    }
    // The first conversion only measures and the second fills. The length is passed explicitly, so
    // no terminator is counted into the string.
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, message.data(),
                                                                  static_cast<int>(message.size()),
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8.data(),
                        static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

// The text by which an item the shell hands back is matched to one of ours.
std::wstring item_key(IShellItem* item) {
    // Items without a file system path give an empty key. The sink leaves those out of its index
    // and recognises them by comparison instead.
    wchar_t* name = nullptr;
    if (item == nullptr || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) ||
        name == nullptr) {
        return {};
    }
    std::wstring key(name);
    CoTaskMemFree(name);
    return key;
}

// Whether the name is a folder with something in it; a file is not.
bool holds_entries(const std::wstring& name) {
    // A folder that cannot be listed counts as holding entries too, because folder_is_empty
    // answers false for it; PreDeleteItem then refuses it.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !folder_is_empty(std::filesystem::path(name));
}

// One requested name on its way through the rounds. `item` is a counted reference that
// ItemsReleased gives back; where it is null, `result` already says failed. While `result` is
// untouched, the item is queued again in the next round.
struct Item {
    IShellItem* item = nullptr;
    std::wstring key;
    ShellItemResult result;
};

// COM interfaces have no virtual destructor by design: the object ends itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The progress sink: lives on the caller's stack, longer than every operation it advises.
class RecycleSink final : public IFileOperationProgressSink {
public:
    // Indexes the items by key, so the keys have to be filled in before the sink is built. It
    // stores positions in the caller's vector, which must neither shrink nor be reordered while
    // the sink is in use.
    explicit RecycleSink(std::vector<Item>& items)
        : m_items(items) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].key.empty()) {
                m_by_key.emplace(items[i].key, i);
            }
        }
    }
    ~RecycleSink() = default;
    RecycleSink(const RecycleSink&) = delete;
    RecycleSink& operator=(const RecycleSink&) = delete;

    // Calls of the shell that concerned one of our items.
    std::size_t heard() const { return m_heard; }

    // Follows the COM contract: a pointer handed out carries its own reference, and an unknown
    // interface sets the output to null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, __uuidof(IUnknown)) ||
            IsEqualIID(id, __uuidof(IFileOperationProgressSink))) {
            *object = static_cast<IFileOperationProgressSink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is kept for the callers' sake only. Reaching zero frees nothing, since the object
    // is not on the heap.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }

    // The shell asks here before each deletion, and a failure code stops that item. The flags are
    // judged first; an item that matches none of ours is decided by them alone.
    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem* item) override {
        Item* ours = find(item);
        if (decide_pre_delete(static_cast<std::uint32_t>(flags)) == RecycleVerdict::go_ahead) {
            // A folder goes only while empty: one before it in the batch may have stayed in it.
            if (ours != nullptr && holds_entries(ours->key)) {
                // Recording the refusal moves the item out of the untouched state, so later rounds
                // do not queue it again.
                ours->result = {ShellItemState::refused, std::string(FOLDER_NOT_EMPTY_REASON)};
                return REFUSAL;
            }
            return S_OK;
        }
        if (ours != nullptr) {
            ours->result = {ShellItemState::refused, std::string(REFUSED_BY_BIN_REASON)};
        }
        return REFUSAL;
    }

    // Turns the shell's report on a finished item into a result. A non-null `created` is the
    // item's new place in the bin, which tells recycling from a deletion that merely succeeded.
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem* item, HRESULT result,
                                             IShellItem* created) override {
        Item* ours = find(item);
        // A refused item may be reported here as well, with our own cancel code as its result.
        // Returning early keeps the reason that PreDeleteItem stored.
        if (ours == nullptr || ours->result.state == ShellItemState::refused) {
            return S_OK;
        }
        switch (after_delete(created != nullptr, static_cast<std::int32_t>(result))) {
        case ItemOutcome::recycled:
            ours->result = {ShellItemState::recycled, {}};
            break;
        case ItemOutcome::deleted:
            ours->result = {ShellItemState::deleted, {}};
            break;
        case ItemOutcome::failed:
            ours->result = {ShellItemState::failed, hresult_message(result)};
            break;
        }
        return S_OK;
    }

    // The remaining callbacks have to exist for the interface but decide nothing, as run_round
    // queues deletions only.
    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                             IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                          IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

private:
    // Matches by path text first and falls back to asking the shell item by item. Each match
    // raises `m_heard`, so one item can count twice, before and after its deletion; callers should
    // look only at whether the number moved.
    Item* find(IShellItem* item) {
        const auto found = m_by_key.find(item_key(item));
        if (found != m_by_key.end()) {
            ++m_heard;
            return &m_items[found->second];
        }
        // A name the shell spells otherwise (a short name given, the long one handed back).
        for (Item& ours : m_items) {
            // Compare answers S_FALSE for different items, which still passes SUCCEEDED, so the
            // order has to be tested as well.
            int order = 1;
            if (ours.item != nullptr && item != nullptr &&
                SUCCEEDED(ours.item->Compare(item, SICHINT_CANONICAL, &order)) && order == 0) {
                ++m_heard;
                return &ours;
            }
        }
        return nullptr;
    }

    std::vector<Item>& m_items;
    std::unordered_map<std::wstring, std::size_t> m_by_key;
    std::size_t m_heard = 0;
    // Starts at one for the owner on the stack.
    ULONG m_references = 1;
};

#pragma GCC diagnostic pop

// COM for this thread while the operation runs; one of another kind already in place stays.
class Apartment {
public:
    Apartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~Apartment() {
        // Each successful CoInitializeEx needs its own CoUninitialize, also when it reports
        // S_FALSE because the thread was initialised before. A failed one, such as for a thread in
        // another mode, must not be balanced.
        if (SUCCEEDED(m_result)) {
            CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    HRESULT m_result;
};

// Gives back the shell item references on every way out of recycle_through_file_operation, early
// returns and exceptions included.
class ItemsReleased {
public:
    explicit ItemsReleased(std::vector<Item>& items)
        : m_items(items) {}
    ~ItemsReleased() {
        for (Item& item : m_items) {
            if (item.item != nullptr) {
                item.item->Release();
            }
        }
    }
    ItemsReleased(const ItemsReleased&) = delete;
    ItemsReleased& operator=(const ItemsReleased&) = delete;

private:
    std::vector<Item>& m_items;
};

// Whether this system's IFileOperation takes our flags at all (wine's answers E_NOTIMPL).
bool file_operation_available() {
    // This object serves only as a probe and is released at once; run_round creates a fresh one
    // for each round.
    IFileOperation* operation = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(FileOperation), nullptr, CLSCTX_ALL,
                                __uuidof(IFileOperation), reinterpret_cast<void**>(&operation))) ||
        operation == nullptr) {
        return false;
    }
    const bool available = SUCCEEDED(operation->SetOperationFlags(OPERATION_FLAGS));
    operation->Release();
    return available;
}

// `done` means the operation was carried through to PerformOperations, whatever that answered;
// `unavailable` means no item was queued.
enum class Round { done, unavailable };

// One operation over the items still untouched. An item the sink refuses may cancel the
// rest of its operation: those stay untouched and go in the next round.
Round run_round(std::vector<Item>& items, RecycleSink& sink, HRESULT& outcome) {
    IFileOperation* operation = nullptr;
    const HRESULT created =
        CoCreateInstance(__uuidof(FileOperation), nullptr, CLSCTX_ALL, __uuidof(IFileOperation),
                         reinterpret_cast<void**>(&operation));
    if (FAILED(created) || operation == nullptr) {
        outcome = created;
        return Round::unavailable;
    }
    DWORD cookie = 0;
    HRESULT step = operation->SetOperationFlags(OPERATION_FLAGS);
    if (SUCCEEDED(step)) {
        step = operation->Advise(&sink, &cookie);
    }
    // Without the sink nothing could be refused, so a failed Advise gives up the round before any
    // item is queued.
    if (FAILED(step)) {
        operation->Release();
        outcome = step;
        return Round::unavailable;
    }
    outcome = S_OK;
    for (Item& item : items) {
        if (item.item != nullptr && item.result.state == ShellItemState::untouched) {
            // An item that cannot be queued stays untouched while the others go on; `outcome`
            // keeps the last such failure.
            const HRESULT queued = operation->DeleteItem(item.item, nullptr);
            if (FAILED(queued)) {
                outcome = queued;
            }
        }
    }
    // Runs the queued deletions and calls the sink from within, so the results are in `items` when
    // it returns. A failure here replaces one from queueing.
    const HRESULT performed = operation->PerformOperations();
    if (FAILED(performed)) {
        outcome = performed;
    }
    operation->Unadvise(cookie);
    operation->Release();
    return Round::done;
}

} // namespace

// Repeats rounds until no item is untouched or the shell ignores a whole round. With three names
// of which the second is refused and cancels the rest, round one settles the first two and round
// two queues only the third.
std::optional<std::vector<ShellItemResult>>
recycle_through_file_operation(const std::vector<std::wstring>& names) {
    // Declared first and so destroyed last, after `released` has given back the shell items.
    const Apartment apartment;
    if (!file_operation_available()) {
        return std::nullopt;
    }
    // Sized once: `released` and the sink refer to this vector, and each position matches that of
    // its name.
    std::vector<Item> items(names.size());
    const ItemsReleased released(items);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const HRESULT made =
            SHCreateItemFromParsingName(names[i].c_str(), nullptr, __uuidof(IShellItem),
                                        reinterpret_cast<void**>(&items[i].item));
        if (FAILED(made) || items[i].item == nullptr) {
            items[i].item = nullptr;
            items[i].result = {ShellItemState::failed, hresult_message(made)};
        } else {
            items[i].key = item_key(items[i].item);
        }
    }
    RecycleSink sink(items);
    for (bool first = true;; first = false) {
        std::size_t untouched = 0;
        for (const Item& item : items) {
            untouched += item.item != nullptr && item.result.state == ShellItemState::untouched;
        }
        if (untouched == 0) {
            break;
        }
        // Taken before the round, since only the difference shows whether the shell dealt with our
        // items in it.
        const std::size_t heard = sink.heard();
        HRESULT outcome = S_OK;
        const Round round = run_round(items, sink, outcome);
        if (sink.heard() == heard) {
            // The shell did nothing with our items: on the first round, as good as no
            // IFileOperation at all; later, what is left stays with the shell's answer.
            if (first) {
                return std::nullopt;
            }
            for (Item& item : items) {
                if (item.result.state == ShellItemState::untouched) {
                    item.result = {ShellItemState::failed,
                                   FAILED(outcome) ? hresult_message(outcome) : std::string()};
                }
            }
            break;
        }
        if (round == Round::unavailable) {
            break;
        }
    }
    std::vector<ShellItemResult> results;
    results.reserve(items.size());
    // The results leave in the order of the names, and the reasons can be moved out because no
    // round follows.
    for (Item& item : items) {
        results.push_back(std::move(item.result));
    }
    return results;
}

} // namespace file_organizer_engine::platform

#endif
