#include "app/win32/picture_decode_win32.h"

#include <windows.h>

#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "core/text_win32.h"

namespace t6420::win32 {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
class Com {
  public:
    Com() = default;
    ~Com() {
        if (m_p != nullptr) {
            m_p->Release();
        }
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    T** out() { return &m_p; }

  private:
    T* m_p = nullptr;
};

// COM for the calling thread, as long as the read lasts; a thread that has it already keeps it.
class ComScope {
  public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT m_result;
};

// The whole file, or as much of its start as `limit` allows; empty when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::wstring& path, DWORD limit) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    LARGE_INTEGER size{};
    std::vector<std::uint8_t> bytes;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0) {
        bytes.resize(static_cast<std::size_t>(std::min<LONGLONG>(size.QuadPart, limit)));
        DWORD got = 0;
        if (!bytes.empty() &&
            !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
            got = 0;
        }
        bytes.resize(got);
    }
    CloseHandle(file);
    return bytes;
}

PictureRead Refused(const std::string& path, const std::wstring& widePath, PictureFault fault) {
    const std::vector<std::uint8_t> head =
        ReadBytes(widePath, static_cast<DWORD>(kPictureHeadBytes));
    PictureRead read;
    read.fault = IsPictureFile(path, head) ? fault : PictureFault::NotAPicture;
    return read;
}

// The stored size shrunk to fit kMaxPictureSide a side, keeping its shape.
std::pair<UINT, UINT> Bounded(UINT width, UINT height) {
    const UINT side = static_cast<UINT>(kMaxPictureSide);
    if (width <= side && height <= side) {
        return {width, height};
    }
    if (width >= height) {
        return {side, std::max<UINT>(1, static_cast<UINT>(std::uint64_t{height} * side / width))};
    }
    return {std::max<UINT>(1, static_cast<UINT>(std::uint64_t{width} * side / height)), side};
}

// Grey by luminance, and the opacity when anything is less than opaque. The rows are 32-bit
// blue, green, red and straight (not premultiplied) alpha.
DecodedPicture FromBgra(const std::vector<std::uint8_t>& bgra, int width, int height) {
    DecodedPicture out(GreyImage(width, height));
    out.alpha.resize(out.grey.pixels.size());
    bool opaque = true;
    for (std::size_t i = 0; i < out.grey.pixels.size(); ++i) {
        const std::uint8_t* p = &bgra[i * 4];
        // The weights Qt's qGray gives, so that both windows see the same greys.
        out.grey.pixels[i] = static_cast<std::uint8_t>((p[2] * 11 + p[1] * 16 + p[0] * 5) / 32);
        out.alpha[i] = p[3];
        opaque = opaque && p[3] == 255;
    }
    if (opaque) {
        out.alpha.clear();
    }
    return out;
}

// The orientation tag of a TIFF's first page (1, as stored, when there is none): a photo taken
// with the camera turned is stored on its side. A JPEG's is read from its bytes, since Wine's
// reader gives no EXIF block.
int TiffOrientation(IWICBitmapFrameDecode* frame) {
    Com<IWICMetadataQueryReader> query;
    if (FAILED(frame->GetMetadataQueryReader(query.out()))) {
        return 1;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    int orientation = 1;
    if (SUCCEEDED(query->GetMetadataByName(L"/ifd/{ushort=274}", &value)) && value.vt == VT_UI2) {
        orientation = value.uiVal;
    }
    PropVariantClear(&value);
    return orientation;
}

}  // namespace

PictureRead ReadPicture(const std::string& path) {
    const std::wstring widePath = Widen(path);
    // A JPEG cut short would be read with its missing part one flat tone.
    const std::vector<std::uint8_t> head = ReadBytes(widePath, 2);
    int orientation = 1;
    if (head.size() == 2 && head[0] == 0xFF && head[1] == 0xD8) {
        const std::vector<std::uint8_t> whole = ReadBytes(widePath, MAXDWORD);
        if (IsTruncatedJpeg(whole)) {
            return Refused(path, widePath, PictureFault::Truncated);
        }
        orientation = JpegOrientation(whole);
    }
    const ComScope com;
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT frames = 0;
    UINT width = 0;
    UINT height = 0;
    GUID container{};
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.out()))) ||
        FAILED(factory->CreateDecoderFromFilename(widePath.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrameCount(&frames)) || frames == 0 ||
        FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&width, &height)) ||
        width == 0 || height == 0) {
        return Refused(path, widePath, PictureFault::Unreadable);
    }
    // The scaler reads a large picture at the bounded size; the converter gives every format
    // the same 32-bit rows with straight alpha.
    const auto [readWidth, readHeight] = Bounded(width, height);
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    IWICBitmapSource* source = frame.get();
    if (readWidth != width || readHeight != height) {
        if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
            FAILED(scaler->Initialize(frame.get(), readWidth, readHeight,
                                      WICBitmapInterpolationModeFant))) {
            return Refused(path, widePath, PictureFault::Unreadable);
        }
        source = scaler.get();
    }
    std::vector<std::uint8_t> bgra(std::size_t{readWidth} * readHeight * 4);
    if (FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->CopyPixels(nullptr, readWidth * 4, static_cast<UINT>(bgra.size()),
                                     bgra.data()))) {
        return Refused(path, widePath, PictureFault::Unreadable);
    }
    DecodedPicture picture =
        FromBgra(bgra, static_cast<int>(readWidth), static_cast<int>(readHeight));
    picture.storedWidth = static_cast<int>(width);
    picture.storedHeight = static_cast<int>(height);
    // A GIF's frames are an animation; a TIFF's pages are not, and only the first is read too.
    if (SUCCEEDED(decoder->GetContainerFormat(&container))) {
        if (IsEqualGUID(container, GUID_ContainerFormatGif)) {
            picture.frames = static_cast<int>(frames);
        } else if (IsEqualGUID(container, GUID_ContainerFormatTiff)) {
            orientation = TiffOrientation(frame.get());
        }
    }
    // Turned as Qt's reader turns it in the Linux window, so both see the same picture.
    return {Oriented(std::move(picture), orientation), PictureFault::Unreadable};
}

PictureRead ReadPictureAside(const std::string& path, const std::function<void()>& paint,
                             const PictureReader& read) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        return read(path);
    }
    PictureRead result;
    std::thread worker([&] {
        result = read(path);
        SetEvent(done);
    });
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_PAINT) != WAIT_OBJECT_0) {
        paint();
    }
    worker.join();
    CloseHandle(done);
    return result;
}

}  // namespace t6420::win32
