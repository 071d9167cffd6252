# QV_DEPS_PREFIX: the static dependency prefix that scripts/build-deps.sh made
# for this build (QV_DEPS_NAME: win32 or linux32).
if(NOT QV_DEPS_PREFIX)
  if(DEFINED ENV{QV_DEPS_CACHE})
    set(QV_DEPS_PREFIX "$ENV{QV_DEPS_CACHE}/${QV_DEPS_NAME}")
  else()
    set(QV_DEPS_PREFIX "/var/cache/qvplugins/${QV_DEPS_NAME}")
  endif()
endif()
set(QV_DEPS_PREFIX "${QV_DEPS_PREFIX}" CACHE PATH "static dependency prefix")
