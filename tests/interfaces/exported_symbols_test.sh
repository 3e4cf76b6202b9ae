#!/usr/bin/env bash
# The library's dynamic symbol table: everything its users need is exported, and the
# transaction handlers, the binder class handles and the load-time registrations are not.
#   exported_symbols_test.sh path/to/vendor.orvek.hardware.nfc-V1-ndk.so
set -euo pipefail
library="$1"
[ "$(basename "$library")" = "vendor.orvek.hardware.nfc-V1-ndk.so" ] ||
  { echo "unexpected file name: $library" >&2; exit 1; }

symbols="$(nm -D --defined-only -C "$library" | cut -d' ' -f3-)"
ns="aidl::vendor::orvek::hardware::nfc"
# The standard types as the library's C++ runtime names them: libc++ keeps them in its
# inline namespace std::__1, libstdc++ keeps its string in std::__cxx11 and tags what
# returns one with [abi:cxx11].
if readelf -d "$library" | grep -qF '[libc++.so.1]'; then
  std="std::__1"
  str="$std::basic_string<char, $std::char_traits<char>, $std::allocator<char> >"
  tag=""
else
  std="std"
  str="std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
  tag="[abi:cxx11]"
fi
bytes="$std::vector<unsigned char, $std::allocator<unsigned char> >"
failed=0

expect_present() {
  if ! grep -qxF -- "$1" <<<"$symbols"; then
    echo "missing export: $1" >&2
    failed=1
  fi
}
expect_absent() {
  if grep -qF -- "$1" <<<"$symbols"; then
    echo "must not be exported: $(grep -F -- "$1" <<<"$symbols" | head -1)" >&2
    failed=1
  fi
}

statics() {  # interface
  local i="$ns::$1"
  expect_present "$i::descriptor"
  expect_present "$i::hash$tag"
  expect_present "guard variable for $i::hash$tag"
  expect_present "$i::default_impl"
  expect_present "$i::fromBinder(ndk::SpAIBinder const&)"
  expect_present "$i::writeToParcel(AParcel*, $std::shared_ptr<$i> const&)"
  expect_present "$i::readFromParcel(AParcel const*, $std::shared_ptr<$i>*)"
  expect_present "$i::setDefaultImpl($std::shared_ptr<$i> const&)"
  expect_present "$i::getDefaultImpl()"
  expect_present "$i::$1()"
  expect_present "$i::~$1()"
  expect_present "vtable for $i"
  expect_present "typeinfo for $i"
}
meta() {  # class
  expect_present "$ns::$1::getInterfaceVersion(int*)"
  expect_present "$ns::$1::getInterfaceHash($str*)"
}
stub() {  # class
  expect_present "$ns::$1::$1()"
  expect_present "$ns::$1::~$1()"
  expect_present "$ns::$1::createBinder()"
  expect_present "vtable for $ns::$1"
  meta "$1"
}
proxy() {  # class
  expect_present "$ns::$1::$1(ndk::SpAIBinder const&)"
  expect_present "$ns::$1::~$1()"
  expect_present "vtable for $ns::$1"
  meta "$1"
}
nfc_methods() {  # class
  local c="$ns::$1"
  expect_present "$c::halNfcCtl(int, $bytes const&, $bytes*)"
  expect_present "$c::registerCallback($std::shared_ptr<$ns::IOvNfcClientCallback> const&)"
  expect_present "$c::unregisterCallback()"
  expect_present "$c::getVendorProp($str const&, $str*)"
  expect_present "$c::setVendorProp($str const&, $str const&, bool*)"
  expect_present "$c::getNfcChipCapability($str const&, $str*)"
}
callback_methods() {  # class
  local c="$ns::$1"
  expect_present "$c::sendData($bytes const&)"
  expect_present "$c::sendEvent($ns::NfcEvent, $ns::NfcStatus)"
  expect_present "$c::OvFetchSystemProp($bytes const&, $bytes*)"
}
default_class() {  # class
  expect_present "vtable for $ns::$1"
  expect_present "$ns::$1::asBinder()"
  expect_present "$ns::$1::isRemote()"
  meta "$1"
}

statics IOvNfc
statics IOvNfcClientCallback
stub BnOvNfc
stub BnOvNfcClientCallback
proxy BpOvNfc
proxy BpOvNfcClientCallback
default_class IOvNfcDefault
default_class IOvNfcClientCallbackDefault
nfc_methods BpOvNfc
nfc_methods IOvNfcDefault
callback_methods BpOvNfcClientCallback
callback_methods IOvNfcClientCallbackDefault

expect_absent "_aidl_vendor_orvek_hardware_nfc_IOvNfc_onTransact"
expect_absent "_aidl_vendor_orvek_hardware_nfc_IOvNfcClientCallback_onTransact"
expect_absent "IOvNfcBinderClass"
expect_absent "IOvNfcClientCallbackBinderClass"
expect_absent "Registration"
# The versions are compile-time constants; taking one by reference would export it.
expect_absent "$ns::IOvNfc::version"
expect_absent "$ns::IOvNfcClientCallback::version"
expect_absent "$ns::internal::"
# The support classes the library instantiates stay inside it; their names may only
# appear in the parameter types of the library's own functions.
support='^((typeinfo|typeinfo name|vtable) for )?ndk::'
if grep -qE "$support" <<<"$symbols"; then
  echo "must not be exported: $(grep -E "$support" <<<"$symbols" | head -1)" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "exported symbols as expected"
