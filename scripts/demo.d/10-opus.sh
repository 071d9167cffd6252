# Ogg Opus from memory through QVOPS: played twice, as the host loops it.
run opus "$(path "$samples/tone-stereo.opus")" "$(path "$out/tone-stereo.wav")" 2
