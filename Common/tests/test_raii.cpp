// The owning types release what they hold on every path.
#include "Raii.h"
#include <gtest/gtest.h>

TEST(Raii, HandleIsClosedWhenTheOwnerEnds)
{
    HANDLE raw = nullptr;
    {
        raii::Handle ev(::CreateEventA(nullptr, TRUE, FALSE, "Local\\RaiiProbe"));
        ASSERT_TRUE(ev);
        raw = ev.get();
        raii::Handle again(::OpenEventA(SYNCHRONIZE, FALSE, "Local\\RaiiProbe"));
        EXPECT_TRUE(again);
    }
    // Both handles are gone, so the named event no longer exists.
    raii::Handle gone(::OpenEventA(SYNCHRONIZE, FALSE, "Local\\RaiiProbe"));
    EXPECT_FALSE(gone);
    (void)raw;
}

TEST(Raii, MovedHandleHasOneOwner)
{
    raii::Handle a(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE raw = a.get();
    raii::Handle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(raw, b.get());
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(b.get(), &flags));
}

TEST(Raii, BstrAndVariantFreeTheirContents)
{
    raii::Bstr s(L"text");
    EXPECT_EQ(4u, s.length());
    raii::Variant v;
    v->vt = VT_BSTR;
    v->bstrVal = s.detach();
    EXPECT_EQ(nullptr, s.get());
    v.clear();
    EXPECT_EQ(VT_EMPTY, v->vt);
}
