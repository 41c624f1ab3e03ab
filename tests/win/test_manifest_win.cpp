// The application manifest of the window's and the runner's .exe, read as the system's loader
// reads it when the program starts: an activation context made from the program's resource 1.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The programs share the build's output folder with the suites.
std::wstring NextToThisSuite(const char* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    for (const char* c = name; *c; ++c)
        path += static_cast<wchar_t>(*c);
    return path;
}

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

struct TActCtx {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    explicit TActCtx(const std::wstring& exe) {
        ACTCTXW ctx{};
        ctx.cbSize = sizeof ctx;
        ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ctx.lpSource = exe.c_str();
        ctx.lpResourceName = MAKEINTRESOURCEW(1); // CREATEPROCESS_MANIFEST_RESOURCE_ID
        handle = CreateActCtxW(&ctx);
        if (handle == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    ~TActCtx() {
        if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
    }
    TActCtx(const TActCtx&) = delete;
    TActCtx& operator=(const TActCtx&) = delete;
};

std::string Setting(HANDLE ctx, const wchar_t* space, const wchar_t* name) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, ctx, space, name, value, 128, &written)) return "(none)";
    return Narrow(value);
}

std::vector<BYTE> Query(HANDLE ctx, ULONG what, const void* index) {
    SIZE_T need = 0;
    QueryActCtxW(0, ctx, const_cast<void*>(index), what, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    if (need == 0 ||
        !QueryActCtxW(0, ctx, const_cast<void*>(index), what, info.data(), info.size(), &need))
        info.clear();
    return info;
}

// The compatibility list as Windows 10 and Wine lay it out, each element with the version it
// was tested up to; mingw-w64's header still has the older elements without it.
struct TCompatibilityElement {
    GUID Id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
    ULONGLONG MaxVersionTested;
};
struct TCompatibility {
    DWORD ElementCount;
    TCompatibilityElement Elements[1];
};

struct TOs {
    const char* name;
    GUID id;
};
const TOs Tried[] = {
    {"Windows 7", {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}}},
    {"Windows 8", {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}}},
    {"Windows 8.1", {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}}},
    {"Windows 10 and 11",
     {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}}},
};

} // namespace

TEST_CASE("each program's manifest asks for the scale, look and rights it is built for") {
    for (const char* program : {ZT_WINDOW_EXE, ZT_RUNNER_EXE}) {
        const std::string name = program;
        CAPTURE(name);
        TActCtx ctx(NextToThisSuite(program));
        // 1813 or 1814, the resource type or name not found: a program without a manifest.
        REQUIRE_MESSAGE(ctx.handle != INVALID_HANDLE_VALUE, "CreateActCtx: error ", ctx.error);

        // Per-monitor version 2 where Windows has it (1703 on), otherwise per-monitor (8.1),
        // otherwise the system's scale: Qt 6 then draws each window at its monitor's scale.
        CHECK(Setting(ctx.handle, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                      L"dpiAwareness") == "PerMonitorV2, PerMonitor");
        CHECK(Setting(ctx.handle, nullptr, L"dpiAware") == "true/pm");

        // Started with the user's own rights: no elevation prompt, no installer detection.
        const std::vector<BYTE> level =
            Query(ctx.handle, RunlevelInformationInActivationContext, nullptr);
        REQUIRE(level.size() >= sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
        const auto* run =
            reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(level.data());
        CHECK(run->RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER);
        CHECK(run->UiAccess == 0);

        // Windows 7 to 11 named as tried, so that none of them applies its shims for older
        // programs (among them a version number that stops at 8).
        const std::vector<BYTE> compat =
            Query(ctx.handle, CompatibilityInformationInActivationContext, nullptr);
        REQUIRE(compat.size() >= offsetof(TCompatibility, Elements));
        const auto* list = reinterpret_cast<const TCompatibility*>(compat.data());
        REQUIRE(compat.size() >= offsetof(TCompatibility, Elements) +
                                     list->ElementCount * sizeof(TCompatibilityElement));
        std::vector<GUID> named;
        for (DWORD i = 0; i < list->ElementCount; ++i)
            if (list->Elements[i].Type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
                named.push_back(list->Elements[i].Id);
        for (const TOs& os : Tried) {
            bool found = false;
            for (const GUID& g : named)
                found = found || IsEqualGUID(g, os.id);
            CHECK_MESSAGE(found, "no supportedOS for ", std::string(os.name));
        }

        // The second assembly of the context, after the program's own: common controls 6,
        // which draw the system's file dialog and message boxes in the current look.
        const DWORD second = 2;
        const std::vector<BYTE> dep =
            Query(ctx.handle, AssemblyDetailedInformationInActivationContext, &second);
        REQUIRE_MESSAGE(!dep.empty(), "no assembly beside the program's own");
        const auto* assembly =
            reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(dep.data());
        const std::wstring identity(assembly->lpAssemblyEncodedAssemblyIdentity,
                                    assembly->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
        CAPTURE(Narrow(identity));
        CHECK(identity.find(L"Microsoft.Windows.Common-Controls") != std::wstring::npos);
        // 6.0.0.0 asked, the newest 6.x the system holds given.
        CHECK(identity.find(L"version=\"6.") != std::wstring::npos);
    }
}
