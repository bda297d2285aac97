# Host and viewer meet end to end: a host on the synthetic display and a viewer in one process, over
# real QUIC on 127.0.0.1, LAN-only and through a relay server on 127.0.0.1.
brv_add_test(e2e_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
             LIBS brv_host brv_viewer brv_relay brv_test_invite TIMEOUT 240)
# The same over a link thinner than the video stream, through a pacing UDP proxy.
brv_add_test(thin_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thin_link_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
             LIBS brv_host brv_viewer brv_test_invite brv_test_net TIMEOUT 120)
