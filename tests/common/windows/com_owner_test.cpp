#include "common/windows/ComOwner.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Vymora;

namespace {

// An object that counts its references, as every COM object does.
class Counted : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    ULONG references = 1;
};

// A creating call: hands out a new reference through its last parameter.
void create(Counted &object, Counted **out)
{
    object.AddRef();
    *out = &object;
}

TEST(ComOwnerTest, GivesItsReferenceBackWhenItGoes)
{
    Counted object;
    {
        ComOwner<Counted> owner(&object);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), &object);
        EXPECT_EQ(object.references, 1u);
    }
    EXPECT_EQ(object.references, 0u);
}

TEST(ComOwnerTest, CopiesTakeAReferenceAndMovesDoNot)
{
    Counted object;
    ComOwner<Counted> first(&object);
    ComOwner<Counted> copy(first);
    EXPECT_EQ(object.references, 2u);
    ComOwner<Counted> moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(object.references, 2u);
    copy = moved;
    EXPECT_EQ(object.references, 2u) << "assigning the same object swaps one reference for another";
    copy.reset();
    moved = ComOwner<Counted>();
    EXPECT_EQ(object.references, 0u);
}

TEST(ComOwnerTest, CopyOfABorrowedPointerTakesAReferenceOfItsOwn)
{
    Counted object;
    {
        ComOwner<Counted> owner = ComOwner<Counted>::copyOf(&object);
        EXPECT_EQ(owner.get(), &object);
        EXPECT_EQ(object.references, 2u);
    }
    EXPECT_EQ(object.references, 1u) << "the lender's reference is left alone";
    EXPECT_FALSE(ComOwner<Counted>::copyOf(nullptr));
}

TEST(ComOwnerTest, OutGivesTheOldReferenceBackBeforeTheCall)
{
    Counted first;
    Counted second;
    ComOwner<Counted> owner;
    create(first, owner.out());
    EXPECT_EQ(first.references, 2u);
    create(second, owner.out());
    EXPECT_EQ(first.references, 1u);
    EXPECT_EQ(second.references, 2u);
    EXPECT_EQ(owner->references, 2u);
    owner.reset();
    EXPECT_EQ(second.references, 1u);
    EXPECT_FALSE(owner);
}

} // namespace
