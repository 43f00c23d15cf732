message(STATUS "no exports check yet")
