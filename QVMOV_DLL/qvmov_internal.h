// The state of QVMOV's three players and the helpers they share with tests.
#ifndef QVMOV_INTERNAL_H
#define QVMOV_INTERNAL_H

#include "mov_platform.h"
#include "qvmov.h"

#include <dshow.h>
#include <digitalv.h>

// DirectShow player: one reference in each field that is not null.
struct GraphPlayer {
    IGraphBuilder* graph;
    IMediaControl* control;
    IVideoWindow* video_window;
    IMediaEventEx* events;
    IBasicAudio* audio;
    IBaseFilter* vmr9_filter;
};
extern GraphPlayer g_graph_player;

// Places the video window of the current graph; 0, or -1 without a window
// or when the window refuses the position.
int32_t Mov_SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height);
// Sets the audio volume of the current graph from a level where 256 is full
// volume; always 0.
int32_t Mov_SetVolume(int32_t level);

// MCI player.
struct MciPlayer {
    int32_t opened;  // set by the first successful open, never cleared
    MCI_DGV_OPEN_PARMSA open_parms;
    MCI_DGV_RECT_PARMS put_parms;
    MCI_PLAY_PARMS play_parms;
};
extern MciPlayer g_mci_player;

// AVI frame reader.
struct AviFrameReader {
    PAVISTREAM stream;
    PGETFRAME frame_getter;
    HDRAWDIB draw_dib;
    uint32_t init_count;
    BITMAPINFO bitmap_info;
    HBITMAP dib_section;
    HDC memory_dc;
};
extern AviFrameReader g_avi_reader;

// Offset of the pixel data in a packed DIB: the header, then its colour
// table or colour masks.
size_t Avi_PixelDataOffset(const BITMAPINFOHEADER* header);

#endif
