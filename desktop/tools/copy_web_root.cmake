# Copies the web build (frontend/dist-web) as `web/` beside kavo, the first
# folder `kavo --serve` looks in. Without a web build the old copy goes, so
# a stale client is never served.
file(REMOVE_RECURSE "${DST}")
if(EXISTS "${SRC}/index.html")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
