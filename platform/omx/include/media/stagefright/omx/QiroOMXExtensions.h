// Vendor extensions of OpenMAX IL that the platform's qiro decoder components
// understand: their parameter indices, their records, and one buffer flag.
#ifndef QIRO_MEDIA_OMX_QIROOMXEXTENSIONS_H
#define QIRO_MEDIA_OMX_QIROOMXEXTENSIONS_H

#include <OMX_Core.h>
#include <OMX_Index.h>

// The input buffer starts at an unrelated position of the stream: the
// decoder discards its state before decoding it.
#define OMX_BUFFERFLAG_DISCONTINUITY 0x00000100

// Bits per coded sample of a stream (port 0), as its container states it.
#define OMX_IndexParamVendorBitsPerSample ((OMX_INDEXTYPE)0x7FF00000)
// Version of a Windows Media Video stream: 1 selects VC-1, anything else WMV3.
#define OMX_IndexParamVendorWmvVersion ((OMX_INDEXTYPE)0x7FF00101)

// Number of decoding threads of a video decoder (port 0), set before the
// first buffer; 0 lets the decoder choose.
#define OMX_IndexParamVendorDecoderThreads ((OMX_INDEXTYPE)0x7FF00200)

typedef struct OMX_PARAM_VENDOR_DECODERTHREADS {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nThreads;
} OMX_PARAM_VENDOR_DECODERTHREADS;

// Every picture of a video stream is decoded (port 0), set before the first
// buffer. By default pictures that no other picture refers to are skipped.
#define OMX_IndexParamVendorAllPictures ((OMX_INDEXTYPE)0x7FF00201)

typedef struct OMX_PARAM_VENDOR_ALLPICTURES {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_BOOL bEnabled;
} OMX_PARAM_VENDOR_ALLPICTURES;

typedef struct OMX_PARAM_VENDOR_BITSPERSAMPLE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nReserved;
  OMX_U32 nBitsPerSample;
} OMX_PARAM_VENDOR_BITSPERSAMPLE;

// The codec tag (FourCC, first character in the lowest byte) under which the
// container stores a stream (port 0), set before the first buffer. Some
// formats say their sample layout only there.
#define OMX_IndexParamVendorCodecTag ((OMX_INDEXTYPE)0x7FF00102)

typedef struct OMX_PARAM_VENDOR_CODECTAG {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nCodecTag;
} OMX_PARAM_VENDOR_CODECTAG;

typedef struct OMX_PARAM_VENDOR_WMVVERSION {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nWmvVersion;
} OMX_PARAM_VENDOR_WMVVERSION;

#endif
