// QVMOV.dll's exports, found by ordinal as the host finds them.
#ifndef QVMOV_DLL_EXPORTS_H
#define QVMOV_DLL_EXPORTS_H

#include "plugin_test.h"
#include "qvmov.h"

// One pointer per QVMOV export, each typed with its function type from qvmov.h and holding
// whatever Plugin::Get returned for that ordinal and name.
struct MovExports {
    QVMOV_INT_FN dllver;
    QVMOV_NOARGS_FN release;
    QVMOV_PLAY_FN play;
    QVMOV_NOARGS_FN stop, event;
    QVMOV_SETPOS_FN setpos;
    QVMOV_INT_FN setvolume;
    QVMOV_NOARGS_FN mci_release;
    // Both MCI play entries use QVMCI_PLAY_FN, the type with a narrow path, because QVMCI_PLAYW
    // takes the same narrow path as QVMCI_PLAYA.
    QVMCI_PLAY_FN mci_playw, mci_playa;
    QVMOV_NOARGS_FN mci_stop;
    QVMOV_INT_FN mci_setvolume;
    QVMOV_NOARGS_FN avi_release, avi_init;
    QVAVI_LOADW_FN avi_loadw;
    QVAVI_LOADA_FN avi_loada;
    QVAVI_READY_FN avi_ready;
    QVAVI_DRAW_FN avi_draw;
    QVMOV_NOARGS_FN avi_close;
};

// A function-local static resolves every export once, on the first call, and later calls return
// the same table. A load failure is reported with EXPECT_TRUE, because gtest's ASSERT macros
// cannot be used in a lambda that returns a value; the table is built anyway.
inline const MovExports& Mov() {
    static const MovExports e = [] {
        qvhost::Plugin& p = qvtest::LoadPlugin("QVMOV");
        EXPECT_TRUE(p.loaded()) << p.error();
        MovExports m;
        m.dllver = p.Get<QVMOV_INT_FN>(QVMOV_ORD_DLLVER, "QVMOV_DLLVER");
        m.release = p.Get<QVMOV_NOARGS_FN>(QVMOV_ORD_RELEASE, "QVMOV_RELEASE");
        m.play = p.Get<QVMOV_PLAY_FN>(QVMOV_ORD_PLAY, "QVMOV_PLAY");
        m.stop = p.Get<QVMOV_NOARGS_FN>(QVMOV_ORD_STOP, "QVMOV_STOP");
        m.event = p.Get<QVMOV_NOARGS_FN>(QVMOV_ORD_EVENT, "QVMOV_EVENT");
        m.setpos = p.Get<QVMOV_SETPOS_FN>(QVMOV_ORD_SETPOS, "QVMOV_SETPOS");
        m.setvolume = p.Get<QVMOV_INT_FN>(QVMOV_ORD_SETVOLUME, "QVMOV_SETVOLUME");
        m.mci_release = p.Get<QVMOV_NOARGS_FN>(QVMCI_ORD_RELEASE, "QVMCI_RELEASE");
        m.mci_playw = p.Get<QVMCI_PLAY_FN>(QVMCI_ORD_PLAYW, "QVMCI_PLAYW");
        m.mci_playa = p.Get<QVMCI_PLAY_FN>(QVMCI_ORD_PLAYA, "QVMCI_PLAYA");
        m.mci_stop = p.Get<QVMOV_NOARGS_FN>(QVMCI_ORD_STOP, "QVMCI_STOP");
        m.mci_setvolume = p.Get<QVMOV_INT_FN>(QVMCI_ORD_SETVOLUME, "QVMCI_SETVOLUME");
        m.avi_release = p.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_RELEASE, "QVAVI_RELEASE");
        m.avi_init = p.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_INIT, "QVAVI_INIT");
        m.avi_loadw = p.Get<QVAVI_LOADW_FN>(QVAVI_ORD_LOADW, "QVAVI_LOADW");
        m.avi_loada = p.Get<QVAVI_LOADA_FN>(QVAVI_ORD_LOADA, "QVAVI_LOADA");
        m.avi_ready = p.Get<QVAVI_READY_FN>(QVAVI_ORD_READY, "QVAVI_READY");
        m.avi_draw = p.Get<QVAVI_DRAW_FN>(QVAVI_ORD_DRAW, "QVAVI_DRAW");
        m.avi_close = p.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_CLOSE, "QVAVI_CLOSE");
        return m;
    }();
    return e;
}

#endif
