# AVI frames through QVMOV's frame reader into 32-bit BMPs. QVMOV is a
# Windows DLL: this needs Wine, which the developer build cannot stand in for.
if [ "${QV_BUILD_DIR:-}" ]; then
  run avi "$(path "$samples/blocks-msvideo1.avi")" "$(path "$out/blocks")" 0 1 2
else
  echo "NOTE: qvhost avi needs the Windows build under Wine: skipped"
fi
