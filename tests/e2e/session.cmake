# Host and viewer meet end to end: a host on the synthetic display and a viewer in one process, over
# real QUIC on 127.0.0.1, LAN-only and through a relay server on 127.0.0.1.
brv_add_test(e2e_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
             LIBS brv_host brv_viewer brv_relay brv_test_invite TIMEOUT 240)
