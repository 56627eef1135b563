// Where a virtual member function sits in its class's table of virtual
// functions, for tests that hold a class family to its published table: a
// class derived from it elsewhere was compiled against that table, and any
// virtual added to it moves every slot after it.
#ifndef TEST_SUPPORT_VIRTUAL_SLOT_H
#define TEST_SUPPORT_VIRTUAL_SLOT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The slot index of a virtual member function, or -1 for a non-virtual one.
// Read from the pointer to it as the Itanium C++ ABI (GCC and Clang, on
// Linux and MinGW alike) encodes it: a table offset in bytes, marked as
// virtual by a low bit (in the adjustment word on ARM and MIPS). A class's
// table holds its base's slots first, then its own new virtuals in the order
// they are declared; a virtual destructor takes two slots.
template <typename MemberFunction>
long VirtualSlot(MemberFunction member)
{
    static_assert(std::is_member_function_pointer<MemberFunction>::value, "a pointer to a member function");
    struct Encoded {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(MemberFunction) == sizeof(Encoded), "not the Itanium C++ ABI's member pointer");
    Encoded encoded;
    memcpy(&encoded, &member, sizeof encoded);
#if defined(__arm__) || defined(__aarch64__) || defined(__mips__)
    if ((encoded.adj & 1) == 0)
        return -1;
    return static_cast<long>(encoded.ptr / sizeof(void *));
#else
    if ((encoded.ptr & 1) == 0)
        return -1;
    return static_cast<long>((encoded.ptr - 1) / sizeof(void *));
#endif
}

// A caller's class derived from Base, declaring one virtual of its own.
template <typename Base>
struct CallersDerivedClass : Base {
    virtual void CallersFirstVirtual() {}
};

// The slot that a caller's class derived from Base gets for its own first
// virtual: one past the last of Base's slots.
template <typename Base>
long FirstSlotOfADerivedClass()
{
    return VirtualSlot(&CallersDerivedClass<Base>::CallersFirstVirtual);
}

#endif
