# The SDK: the headers that hosts and subscriber modules include, relative to include/.
# Each stands alone with any compiler, needs no C++ standard library and includes only
# other headers of this list. The installed package holds exactly these.
set(HDCORVID_SDK_HEADERS
    zel/abi.h
    zel/interfaces.h
    zel/string_layout.h
    zel/rtl/error_handling/result_codes.h
    corvid/corvid.h
    hdcorvid/corvid_item.h
    hdcorvid/plugin.h
    hdcorvid/subscriber_module.h
    hdcorvid/variant.h)
