# Arrow Flight wire format (lite runtime: another module holding the same proto
# in the process must not clash in protobuf's global registry).
set(FLIGHT_PROTO ${CMAKE_SOURCE_DIR}/src/flight/flight.proto)
set(FLIGHT_GEN ${GEN_DIR}/flight/flight.pb.cc ${GEN_DIR}/flight/flight.pb.h
               ${GEN_DIR}/flight/flight.grpc.pb.cc ${GEN_DIR}/flight/flight.grpc.pb.h)
file(MAKE_DIRECTORY ${GEN_DIR}/flight)
add_custom_command(OUTPUT ${FLIGHT_GEN}
  COMMAND protobuf::protoc --proto_path=${CMAKE_SOURCE_DIR}/src/flight
    --cpp_out=${GEN_DIR}/flight --grpc_out=${GEN_DIR}/flight
    --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin> ${FLIGHT_PROTO}
  DEPENDS ${FLIGHT_PROTO} VERBATIM)
file(GLOB FLIGHT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/flight/*.cc)
add_library(ombrix_flight STATIC ${FLIGHT_SOURCES} ${FLIGHT_GEN})
target_include_directories(ombrix_flight PUBLIC ${CMAKE_SOURCE_DIR}/src ${GEN_DIR})
target_link_libraries(ombrix_flight PUBLIC ombrix_arrow ombrix_runtime gRPC::grpc++ protobuf::libprotobuf-lite)
