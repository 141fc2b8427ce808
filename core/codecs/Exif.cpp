// EXIF blocks are TIFF structures: directories of 12-byte entries whose values sit inline or at
// offsets. Every offset and count read here is checked against the block before it is used; a
// directory that does not fit is dropped, never followed. Values are kept as bytes in
// little-endian order and written into a fresh structure, so nothing of the old layout
// (thumbnails, strips, unknown pointers) survives by accident.
#include "core/codecs/CodecsInternal.h"

#include <algorithm>
#include <cstring>

namespace core
{
namespace codecs
{

namespace
{

enum : uint16_t
{
    kTagOrientation = 274,
    kTagExifIfd = 34665,
    kTagGpsIfd = 34853,
    kTagInteropIfd = 40965,
};

// Bytes of one unit of a TIFF type, and how many units one element has (rationals: two longs).
// 0 for types this reader does not know.
size_t unitBytes(uint16_t type)
{
    switch (type)
    {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: return 4;                 // RATIONAL, SRATIONAL (as two LONGs)
    case 12: return 8;                         // DOUBLE
    default: return 0;
    }
}
size_t unitsPerElement(uint16_t type) { return (type == 5 || type == 10) ? 2 : 1; }

struct Entry
{
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;  // little-endian; when `raw`, the entry's 4-byte field as it was
    bool raw = false;
};

struct Tree
{
    std::vector<Entry> ifd0, exif, gps, interop;
};

struct Reader
{
    const uint8_t* data;
    size_t size;
    bool big = false;

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint16_t u16(size_t at) const
    {
        return big ? uint16_t((data[at] << 8) | data[at + 1]) : uint16_t(data[at] | (data[at + 1] << 8));
    }
    uint32_t u32(size_t at) const
    {
        return big ? (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) | data[at + 3]
                   : uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) | (uint32_t(data[at + 2]) << 16) | (uint32_t(data[at + 3]) << 24);
    }

    bool header(uint32_t* first)
    {
        if (!has(0, 8))
            return false;
        if (data[0] == 'I' && data[1] == 'I')
            big = false;
        else if (data[0] == 'M' && data[1] == 'M')
            big = true;
        else
            return false;
        if (u16(2) != 42)
            return false;
        *first = u32(4);
        return true;
    }

    // The entries of the directory at `at`; false when it does not fit. Entries whose values do
    // not fit, or of unknown types, are left out.
    bool directory(uint32_t at, std::vector<Entry>* out, uint32_t* next = nullptr) const
    {
        if (at < 8 || !has(at, 2))
            return false;
        const size_t n = u16(at);
        if (n == 0 || n > 4096 || !has(uint64_t(at) + 2, uint64_t(n) * 12 + 4))
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            const size_t e = at + 2 + i * 12;
            Entry entry;
            entry.tag = u16(e);
            entry.type = u16(e + 2);
            entry.count = u32(e + 4);
            const size_t unit = unitBytes(entry.type);
            if (unit == 0)
                continue;
            const uint64_t units = uint64_t(entry.count) * unitsPerElement(entry.type);
            const uint64_t bytes = units * unit;
            if (bytes > size)
                continue;
            const uint64_t where = bytes <= 4 ? e + 8 : u32(e + 8);
            if (!has(where, bytes))
                continue;
            entry.value.assign(data + where, data + where + bytes);
            if (big && unit > 1)
                for (size_t k = 0; k < size_t(units); ++k)
                    std::reverse(entry.value.begin() + k * unit, entry.value.begin() + (k + 1) * unit);
            out->push_back(std::move(entry));
        }
        if (next)
            *next = u32(at + 2 + n * 12);
        return true;
    }
};

uint32_t le32(const std::vector<uint8_t>& v, size_t at = 0)
{
    return uint32_t(v[at]) | (uint32_t(v[at + 1]) << 8) | (uint32_t(v[at + 2]) << 16) | (uint32_t(v[at + 3]) << 24);
}

// The offset a pointer entry holds, or 0.
uint32_t pointer(const std::vector<Entry>& ifd, uint16_t tag)
{
    for (const Entry& e : ifd)
        if (e.tag == tag && (e.type == 4 || e.type == 13) && e.count == 1 && e.value.size() == 4)
            return le32(e.value);
    return 0;
}

// Tags whose values describe the stored pixels or point into the file they came from: wrong for
// any other file, so never carried over.
bool structural(uint16_t tag)
{
    static const uint16_t tags[] = {
        254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 269, 273, 277, 278, 279, 280, 281, 284, 285, 286,
        287, 288, 289, 290, 291, 292, 293, 297, 317, 320, 321, 322, 323, 324, 325, 330, 332, 333, 334, 336, 337,
        338, 339, 340, 341, 342, 343, 347, 512, 513, 514, 515, 517, 518, 519, 520, 521, 529, 530, 532, 700,
        32781, 32932, 32953, 32954, 32955, 32956, 32995, 32996, 32997, 32998, 33550, 33723, 33922, 34264,
        34377, 34665, 34675, 34735, 34736, 34737, 34853, 37724, 40965, 50341};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Entries of type IFD, and any other pointer into the old file, cannot be carried.
void dropPointers(std::vector<Entry>& ifd, bool ifd0)
{
    ifd.erase(std::remove_if(ifd.begin(), ifd.end(),
                             [&](const Entry& e) {
                                 return e.type == 13 || (ifd0 && structural(e.tag)) ||
                                        e.tag == kTagExifIfd || e.tag == kTagGpsIfd || e.tag == kTagInteropIfd;
                             }),
              ifd.end());
}

// IFD0 at `first`, and the EXIF, GPS and interoperability directories it points to.
bool readTree(const uint8_t* data, size_t size, Tree* tree)
{
    Reader r{data, size};
    uint32_t first = 0;
    if (!r.header(&first) || !r.directory(first, &tree->ifd0))
        return false;
    const uint32_t exifAt = pointer(tree->ifd0, kTagExifIfd);
    const uint32_t gpsAt = pointer(tree->ifd0, kTagGpsIfd);
    if (exifAt && r.directory(exifAt, &tree->exif))
    {
        const uint32_t interopAt = pointer(tree->exif, kTagInteropIfd);
        if (interopAt)
            r.directory(interopAt, &tree->interop);
    }
    if (gpsAt)
        r.directory(gpsAt, &tree->gps);
    dropPointers(tree->ifd0, true);
    dropPointers(tree->exif, false);
    dropPointers(tree->gps, false);
    dropPointers(tree->interop, false);
    return true;
}

void put16(std::string& out, size_t at, uint16_t v)
{
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8);
}
void put32(std::string& out, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[at + k] = char((v >> (8 * k)) & 0xFF);
}

Entry longEntry(uint16_t tag, uint32_t v)
{
    Entry e;
    e.tag = tag;
    e.type = 4;
    e.count = 1;
    e.value = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return e;
}

// Writes a directory (sorted by tag) and its out-of-line values at out's end, which is offset
// `base` + out.size() of the structure. Returns the directory's offset.
uint32_t writeDirectory(std::string& out, size_t base, std::vector<Entry> ifd)
{
    std::stable_sort(ifd.begin(), ifd.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (out.size() & 1)
        out.push_back('\0');
    const size_t at = out.size();
    out.resize(at + 2 + ifd.size() * 12 + 4, '\0');
    put16(out, at, uint16_t(ifd.size()));
    for (size_t i = 0; i < ifd.size(); ++i)
    {
        const Entry& e = ifd[i];
        const size_t p = at + 2 + i * 12;
        put16(out, p, e.tag);
        put16(out, p + 2, e.type);
        put32(out, p + 4, e.count);
        if (e.raw || e.value.size() <= 4)
        {
            if (!e.value.empty())  // a count of 0 has no value at all
                std::memcpy(&out[p + 8], e.value.data(), std::min<size_t>(4, e.value.size()));
            continue;
        }
        put32(out, p + 8, uint32_t(base + out.size()));
        out.append(reinterpret_cast<const char*>(e.value.data()), e.value.size());
        if (out.size() & 1)
            out.push_back('\0');
    }
    return uint32_t(base + at);
}

// The sub-directories after `ifd0` (which gets their pointers), then ifd0 itself; returns its
// offset. `base` is the structure offset of out's start.
uint32_t writeTree(std::string& out, size_t base, Tree tree)
{
    if (!tree.exif.empty() || !tree.interop.empty())
    {
        if (!tree.interop.empty())
            tree.exif.push_back(longEntry(kTagInteropIfd, writeDirectory(out, base, tree.interop)));
        tree.ifd0.push_back(longEntry(kTagExifIfd, writeDirectory(out, base, tree.exif)));
    }
    if (!tree.gps.empty())
        tree.ifd0.push_back(longEntry(kTagGpsIfd, writeDirectory(out, base, tree.gps)));
    return writeDirectory(out, base, tree.ifd0);
}

std::vector<uint8_t> serialise(Tree tree)
{
    if (tree.ifd0.empty() && tree.exif.empty() && tree.gps.empty())
        return {};
    std::string out("II*\0\0\0\0\0", 8);
    const uint32_t first = writeTree(out, 0, std::move(tree));
    put32(out, 4, first);
    return std::vector<uint8_t>(out.begin(), out.end());
}

void setOrientationUpright(Tree& tree)
{
    for (Entry& e : tree.ifd0)
        if (e.tag == kTagOrientation)
        {
            e.type = 3;
            e.count = 1;
            e.value = {1, 0};
        }
}

// The EXIF image size (PixelXDimension, PixelYDimension) says the written one: the source's may
// be turned by the orientation, or of another size altogether.
void setPixelSize(Tree& tree, int width, int height)
{
    for (Entry& e : tree.exif)
        if ((e.tag == 40962 || e.tag == 40963) && width > 0 && height > 0)
            e = longEntry(e.tag, uint32_t(e.tag == 40962 ? width : height));
}

} // namespace

std::vector<uint8_t> cleanExif(const std::vector<uint8_t>& exif, bool keepLocation, int width, int height)
{
    Tree tree;
    if (!readTree(exif.data(), exif.size(), &tree))
        return {};
    setOrientationUpright(tree);
    setPixelSize(tree, width, height);
    if (!keepLocation)
        tree.gps.clear();
    return serialise(std::move(tree));
}

std::vector<uint8_t> exifOfTiffFile(const uint8_t* data, size_t size)
{
    Tree tree;
    if (!readTree(data, size, &tree))
        return {};
    // The image's own tags (size, strips, …) were dropped as structural; what is left describes it.
    return serialise(std::move(tree));
}

int exifOrientation(const std::vector<uint8_t>& exif)
{
    Reader r{exif.data(), exif.size()};
    uint32_t first = 0;
    std::vector<Entry> ifd0;
    if (!r.header(&first) || !r.directory(first, &ifd0))
        return 1;
    for (const Entry& e : ifd0)
        if (e.tag == kTagOrientation && e.type == 3 && e.value.size() >= 2)
        {
            const int v = e.value[0] | (e.value[1] << 8);
            return (v >= 1 && v <= 8) ? v : 1;
        }
    return 1;
}

bool addExifToTiff(std::string& tiff, const std::vector<uint8_t>& exif)
{
    Tree tree;
    if (!readTree(exif.data(), exif.size(), &tree))
        return true;  // nothing to add
    const uint8_t* data = reinterpret_cast<const uint8_t*>(tiff.data());
    if (tiff.size() < 8 || data[0] != 'I' || data[1] != 'I')
        return false;
    // The file's own first directory, entries kept as they are: their offsets still point at
    // values that stay where they are.
    Reader r{data, tiff.size()};
    uint32_t first = 0;
    if (!r.header(&first) || first < 8 || !r.has(first, 2))
        return false;
    const size_t n = r.u16(first);
    if (!r.has(uint64_t(first) + 2, uint64_t(n) * 12 + 4))
        return false;
    std::vector<Entry> own;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t e = first + 2 + i * 12;
        Entry entry;
        entry.tag = r.u16(e);
        entry.type = r.u16(e + 2);
        entry.count = r.u32(e + 4);
        entry.value.assign(data + e + 8, data + e + 12);
        entry.raw = true;
        own.push_back(std::move(entry));
    }
    for (Entry& e : tree.ifd0)
        if (std::none_of(own.begin(), own.end(), [&](const Entry& o) { return o.tag == e.tag; }))
            own.push_back(std::move(e));
    tree.ifd0 = std::move(own);
    std::string tail;
    const size_t base = (tiff.size() + 1) & ~size_t(1);
    const uint32_t newFirst = writeTree(tail, base, std::move(tree));
    if (base + tail.size() > 0xFFFFFFFFu)
        return false;
    tiff.resize(base, '\0');
    tiff += tail;
    put32(tiff, 4, newFirst);
    return true;
}

} // namespace codecs
} // namespace core
