# The program fetches only https (plain http only on a loopback address, for trying a feed
# served on this computer); an address it would refuse at every check is refused here.
if(NOT TARNOVEL_UPDATE_FEED_URL STREQUAL "" AND
   NOT TARNOVEL_UPDATE_FEED_URL MATCHES "^(https://[^/\"]+|http://(127\\.[0-9.]+|\\[::1\\])(:[0-9]+)?)(/[^\"]*)?$")
    message(FATAL_ERROR "TARNOVEL_UPDATE_FEED_URL must be an https address (or http on 127.x.x.x or [::1]): "
                        "${TARNOVEL_UPDATE_FEED_URL}")
endif()
