// Growable byte stream over a buffer that it owns; the buffer can be handed
// out without a copy (GetMemory, FastRead).
#ifndef BRISVEL_MEMORY_STREAM_H
#define BRISVEL_MEMORY_STREAM_H

#include <cstdint>
#include <string>

#include "Stream.h"

class MemoryStream : public Stream
{
public:
    MemoryStream();
    virtual ~MemoryStream();

    bool Load(const uint8_t *buf, uint64_t size) override;
    bool LoadFromFile(const std::string &path, bool show_error = false) override;
    uint8_t *Save(uint64_t *psize) override;
    bool SaveToFile(const std::string &path, bool show_error = true, bool build_path = false) override;

    uint64_t GetSize() const override;
    bool Resize(uint64_t size) override;
    bool Read(void *buf, uint64_t size) override;
    bool Write(const void *buf, uint64_t size) override;
    bool Seek(int64_t offset, int origin) override;
    uint64_t Tell() override;
    bool Align(uint32_t alignment) override;

    // With unlink the caller takes the memory (release with delete[]) and
    // the stream is left empty; without it the pointer stays valid until the
    // stream's memory next changes.
    uint8_t *GetMemory(bool unlink);
    // Takes mem (from new[]) as the stream's own memory; on a fixed stream
    // the memory, the old and the new, stays the caller's.
    void SetMemory(uint8_t *mem, uint64_t size);
    // Like Read, but hands out a pointer into the stream's memory.
    bool FastRead(uint8_t **pbuf, uint64_t size);

protected:
    // The memory holds size bytes from the position on.
    bool HoldsFromPosition(uint64_t size) const;

    uint8_t *mem_buffer;
    uint64_t file_size;
    uint64_t file_pos;
    uint64_t capacity;

private:
    // False where the memory is the caller's (a fixed stream over it). Not
    // virtual: derived classes keep the table of virtuals they were built
    // against.
    bool OwnsMemory() const;

    // Memory is zeroed as the size reaches it, not when it is allocated: the
    // bytes from max(file_size, zeroed_end) to the capacity were never
    // written and read as zero, but are set only when the size grows over
    // them or the memory is handed out whole.
    uint64_t zeroed_end;
    uint64_t UnzeroedFrom() const;
    void ZeroUpTo(uint64_t end);
};

#endif
