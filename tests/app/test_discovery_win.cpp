// Discovery against Wine's own device table, where the fixture has registered a pty as COM5.
#include <doctest/doctest.h>

#include "app/discovery.h"
#include "platform/win32_api.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// updates goes up on begin and down on end, so 0 after a call means that the bracket was closed.
class TList : public TStrings {
public:
    std::vector<std::string> items;
    int updates = 0;
    void Clear() override { items.clear(); }
    void Add(const std::string& s) override { items.push_back(s); }
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }
};

bool Contains(const std::vector<std::string>& items, const std::string& name) {
    return std::find(items.begin(), items.end(), name) != items.end();
}

// Reads the whole table in one call with a buffer of 1048576 characters. Cutting the buffer to the
// returned count keeps the unused tail out of the walk; a failed query returns 0, which leaves an
// empty text and so no names.
std::vector<std::string> AllDosDevices() {
    std::string buffer(1 << 20, '\0');
    const DWORD n = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::vector<std::string> names;
    int32_t pos = 1;
    std::string name;
    buffer.resize(n);
    // The closing NUL of the list reads as an empty name, which ends the loop.
    for (NextDeviceName(buffer, pos, name); !name.empty(); NextDeviceName(buffer, pos, name))
        names.push_back(name);
    return names;
}

} // namespace

TEST_CASE("the system lists the registered port") {
    const std::vector<std::string> names = AllDosDevices();
    CHECK(!names.empty());
    CHECK(Contains(names, "COM5"));
    char target[1024] = {};
    CHECK(QueryDosDeviceA("COM5", target, sizeof target) != 0);
}

TEST_CASE("a short buffer is reported as insufficient") {
    char small[16];
    // Reset first, so that the code checked below must come from this query.
    SetLastError(ERROR_SUCCESS);
    CHECK_EQ(QueryDosDeviceA(nullptr, small, sizeof small), 0u);
    CHECK_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_CASE("discovery keeps the com ports in system order") {
    TList list;
    list.items = {"stale entry"};
    GetDosDeviceList(list, PortPrefix);
    CHECK_EQ(std::string(PortPrefix), std::string("COM"));
    CHECK(Contains(list.items, "COM5"));
    CHECK(!Contains(list.items, "stale entry"));
    CHECK_EQ(list.updates, 0);
    // The expected list is filtered here from the full device list, without GetDosDeviceList, so
    // the comparison covers both the choice of names and their order.
    std::vector<std::string> expected;
    for (const std::string& name : AllDosDevices())
        if (name.rfind("COM", 0) == 0) expected.push_back(name);
    CHECK(list.items == expected);
}

TEST_CASE("a prefix nothing has gives an empty list") {
    TList list;
    list.items = {"COM1"};
    // The old entry must go even though nothing replaces it.
    GetDosDeviceList(list, "NoSuchDevicePrefix");
    CHECK(list.items.empty());
}
