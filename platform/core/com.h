// COM-style object model: interface identifiers, IUnknown and a reference-holding pointer.
#pragma once

#include "results.h"

#include <atomic>
#include <cstring>
#include <utility>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};
using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

// The published identifiers of the interfaces this service speaks.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IBinding{
    0x79EAC9C0, 0xBAF9, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IBindStatusCallback{
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IAuthenticate{
    0x79EAC9D0, 0xBAF9, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IHttpNegotiate{
    0x79EAC9D2, 0xBAF9, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IWindowForBindingUI{
    0x79EAC9D5, 0xBAFA, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IHttpSecurity{
    0x79EAC9D7, 0xBAFA, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IWinInetInfo{
    0x79EAC9D6, 0xBAFA, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr IID IID_IWinInetHttpInfo{
    0x79EAC9D8, 0xBAFA, 0x11CE, {0x8C, 0x82, 0, 0xAA, 0, 0x4B, 0xA9, 0x0B}};
inline constexpr GUID IID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Holds one reference to an interface; releases it when cleared or destroyed.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : FPtr(p) { // takes a new reference
        if (FPtr)
            FPtr->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.FPtr) {}
    ComPtr(ComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    ~ComPtr() { Clear(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(FPtr, o.FPtr);
        return *this;
    }
    // Adopts a pointer that already carries a reference (an out argument of a call).
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.FPtr = p;
        return r;
    }
    void Clear() {
        if (T* p = std::exchange(FPtr, nullptr))
            p->Release();
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // The place for an out argument; any held reference is released first.
    T** Put() {
        Clear();
        return &FPtr;
    }

private:
    T* FPtr = nullptr;
};

// A reference count that destroys its object at zero; for the service's own objects.
class TRefCounted {
public:
    ULONG AddRefImpl() { return ++FRefCount; }
    ULONG ReleaseImpl() {
        ULONG n = --FRefCount;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~TRefCounted() = default;

private:
    std::atomic<ULONG> FRefCount{1};
};
