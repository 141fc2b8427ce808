// TIFF writer: libtiff, 8-bit, deflate with the horizontal predictor; the ICC profile and XMP
// as their own tags, the EXIF tags added to the first directory afterwards (addExifToTiff).
#include "core/codecs/CodecsInternal.h"

#include <algorithm>

#include "core/codecs/TiffMemory.h"

namespace core
{
namespace codecs
{

bool encodeTiff(const Samples& s, const OutMetadata& meta, int level, std::string* out, std::string* error)
{
    out->clear();
    {
        TiffMemory file(out);
        TIFF* tif = file.tif();
        if (!tif)
        {
            *error = "TIFF encoding failed: " + file.error();
            return false;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (s.channels == 2 || s.channels == 4)
        {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, std::clamp(level, 1, 9));
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // Strips of about 256 KiB.
        const uint32_t rows = uint32_t(std::max<size_t>(1, (size_t(256) << 10) / std::max<size_t>(1, s.rowBytes())));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rows, uint32_t(s.height)));
        if (!meta.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(meta.icc.size()), meta.icc.data());
        if (!meta.xmp.empty())
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(meta.xmp.size()), meta.xmp.data());
        for (int y = 0; y < s.height; ++y)
            if (TIFFWriteScanline(tif, const_cast<uint8_t*>(s.data + size_t(y) * s.rowBytes()), uint32_t(y), 0) < 0)
            {
                *error = "TIFF encoding failed: " + file.error();
                return false;
            }
        if (!file.close())
        {
            *error = "TIFF encoding failed: " + file.error();
            return false;
        }
    }
    if (!meta.exif.empty() && !addExifToTiff(*out, meta.exif))
    {
        *error = "TIFF encoding failed: the EXIF tags could not be added";
        return false;
    }
    return true;
}

} // namespace codecs
} // namespace core
