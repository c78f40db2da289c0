#include "zip/zip_methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The most memory one LZMA or XZ member may take to decode (its dictionary, mostly). The
// largest presets of the common writers need 64 MiB; several members decode at once.
constexpr uint64_t DecoderMemoryLimit = 512ull << 20;

// The zip form of an LZMA member starts with the writer's version (2 bytes), the length of
// the properties (2 bytes, always 5) and the properties themselves.
constexpr size_t LzmaHeaderSize = 9;

}  // namespace

struct ZipDecoder {
  uint16_t method = 0;
  uint64_t uncompressed_size = 0;
  bz_stream bzip2{};
  bool bzip2_ready = false;
  lzma_stream lzma = LZMA_STREAM_INIT;
  bool lzma_ready = false;
  ZSTD_DCtx* zstd = nullptr;
  // LZMA: the header bytes gathered so far, before the decoder can be set up.
  unsigned char header[LzmaHeaderSize] = {};
  size_t header_length = 0;
};

bool ZipMethodReadable(uint16_t method) {
  switch (method) {
    case ZipMethodStored:
    case ZipMethodDeflated:
    case ZipMethodBzip2:
    case ZipMethodLzma:
    case ZipMethodZstandard:
    case ZipMethodXz:
      return true;
    default:
      return false;
  }
}

const char* ZipMethodName(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "Shrunk";
    case 2: case 3: case 4: case 5: return "Reduced";
    case 6: return "Imploded";
    case 8: return "deflated";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: return "Zstandard (withdrawn number)";
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES-encrypted";
    default: return nullptr;
  }
}

ZipDecoder* OpenZipDecoder(uint16_t method, uint64_t uncompressed_size) {
  auto* decoder = new (std::nothrow) ZipDecoder;
  if (decoder == nullptr) return nullptr;
  decoder->method = method;
  decoder->uncompressed_size = uncompressed_size;
  bool ready = false;
  switch (method) {
    case ZipMethodBzip2:
      ready = decoder->bzip2_ready = BZ2_bzDecompressInit(&decoder->bzip2, 0, 0) == BZ_OK;
      break;
    case ZipMethodXz:
      ready = decoder->lzma_ready =
          lzma_stream_decoder(&decoder->lzma, DecoderMemoryLimit, 0) == LZMA_OK;
      break;
    case ZipMethodLzma:
      ready = true;  // set up once the header is in
      break;
    case ZipMethodZstandard:
      decoder->zstd = ZSTD_createDCtx();
      ready = decoder->zstd != nullptr;
      break;
    default:
      break;
  }
  if (!ready) {
    CloseZipDecoder(decoder);
    return nullptr;
  }
  return decoder;
}

namespace {

// Sets up the raw LZMA decoder from the member's header: the uncompressed size is known, so
// the stream may or may not carry an end marker, and nothing past that size comes out.
bool StartLzma(ZipDecoder* d) {
  const unsigned char* h = d->header;
  if ((h[2] | h[3] << 8) != 5) return false;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, h + 4, 5) != LZMA_OK) return false;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<uint32_t>(d->uncompressed_size);
  options->ext_size_high = static_cast<uint32_t>(d->uncompressed_size >> 32);
  bool ok = lzma_raw_decoder_memusage(filters) <= DecoderMemoryLimit &&
            lzma_raw_decoder(&d->lzma, filters) == LZMA_OK;
  free(options);
  d->lzma_ready = ok;
  return ok;
}

// One step of liblzma's decoder, for the LZMA and XZ members alike.
ZipDecodeResult LzmaStep(lzma_stream& s, const unsigned char** input, size_t* input_length,
                         unsigned char* output, size_t room, size_t* output_length, bool last) {
  s.next_in = *input;
  s.avail_in = *input_length;
  s.next_out = output;
  s.avail_out = room;
  const lzma_ret result = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
  *output_length = room - s.avail_out;
  *input = s.next_in;
  *input_length = s.avail_in;
  if (result == LZMA_STREAM_END) return ZipDecodeResult::End;
  return result == LZMA_OK ? ZipDecodeResult::Progress : ZipDecodeResult::Error;
}

ZipDecodeResult DecodeLzma(ZipDecoder* d, const unsigned char** input, size_t* input_length,
                           unsigned char* output, size_t* output_length, bool last) {
  const size_t room = *output_length;
  *output_length = 0;
  if (!d->lzma_ready) {
    const size_t take = std::min(LzmaHeaderSize - d->header_length, *input_length);
    std::memcpy(d->header + d->header_length, *input, take);
    d->header_length += take;
    *input += take;
    *input_length -= take;
    if (d->header_length < LzmaHeaderSize) {
      return last && *input_length == 0 ? ZipDecodeResult::Error : ZipDecodeResult::Progress;
    }
    if (!StartLzma(d)) return ZipDecodeResult::Error;
  }
  return LzmaStep(d->lzma, input, input_length, output, room, output_length, last);
}

}  // namespace

ZipDecodeResult ZipDecode(ZipDecoder* d, const unsigned char** input, size_t* input_length,
                          unsigned char* output, size_t* output_length, bool last) {
  const size_t room = *output_length;
  switch (d->method) {
    case ZipMethodBzip2: {
      bz_stream& s = d->bzip2;
      // bzip2 counts in unsigned int: hand it at most that much at once.
      const size_t in = std::min<size_t>(*input_length, 1u << 30);
      const size_t out = std::min<size_t>(room, 1u << 30);
      s.next_in = const_cast<char*>(reinterpret_cast<const char*>(*input));
      s.avail_in = static_cast<unsigned>(in);
      s.next_out = reinterpret_cast<char*>(output);
      s.avail_out = static_cast<unsigned>(out);
      const int result = BZ2_bzDecompress(&s);
      *output_length = out - s.avail_out;
      *input += in - s.avail_in;
      *input_length -= in - s.avail_in;
      if (result == BZ_STREAM_END) return ZipDecodeResult::End;
      return result == BZ_OK ? ZipDecodeResult::Progress : ZipDecodeResult::Error;
    }
    case ZipMethodXz:
      return LzmaStep(d->lzma, input, input_length, output, room, output_length, last);
    case ZipMethodLzma:
      return DecodeLzma(d, input, input_length, output, output_length, last);
    case ZipMethodZstandard: {
      ZSTD_inBuffer in{*input, *input_length, 0};
      ZSTD_outBuffer out{output, room, 0};
      const size_t result = ZSTD_decompressStream(d->zstd, &out, &in);
      *output_length = out.pos;
      *input += in.pos;
      *input_length -= in.pos;
      if (ZSTD_isError(result)) return ZipDecodeResult::Error;
      // 0: a frame ended and everything it holds has been handed out.
      return result == 0 ? ZipDecodeResult::End : ZipDecodeResult::Progress;
    }
    default:
      *output_length = 0;
      return ZipDecodeResult::Error;
  }
}

void CloseZipDecoder(ZipDecoder* decoder) {
  if (decoder == nullptr) return;
  if (decoder->bzip2_ready) BZ2_bzDecompressEnd(&decoder->bzip2);
  if (decoder->lzma_ready || decoder->method == ZipMethodXz) lzma_end(&decoder->lzma);
  if (decoder->zstd != nullptr) ZSTD_freeDCtx(decoder->zstd);
  delete decoder;
}
