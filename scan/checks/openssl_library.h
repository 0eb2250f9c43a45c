#pragma once

// OpenSSL's libcrypto, loaded when the first signature is decoded: linked
// in, it costs every run (a scan of one file among them) more than a whole
// scan of a few hundred files takes (see the performance notes). Its
// functions are reached through this table, whose types the library's own
// headers give. Only the OpenSSL build's signature files include this.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

#define VELMO_CRYPTO_FUNCTIONS(X)                                                                                \
    X(d2i_PKCS7) X(PKCS7_free) X(PKCS7_get_signer_info) X(PKCS7_get_signed_attribute) X(PKCS7_get_attribute)      \
    X(d2i_PKCS7_SIGNER_INFO) X(PKCS7_SIGNER_INFO_free) X(OBJ_obj2txt) X(OBJ_obj2nid) X(OBJ_nid2sn) X(BIO_new)    \
    X(BIO_s_mem) X(BIO_free) X(BIO_ctrl) X(X509_NAME_print_ex) X(ASN1_INTEGER_to_BN) X(BN_bn2hex) X(BN_free)      \
    X(CRYPTO_free) X(ASN1_TIME_to_tm) X(X509_find_by_issuer_and_serial) X(X509_get_subject_name)                  \
    X(X509_ATTRIBUTE_get0_object) X(X509_ATTRIBUTE_count) X(X509_ATTRIBUTE_get0_type) X(OPENSSL_sk_num)           \
    X(OPENSSL_sk_value) X(OPENSSL_sk_pop_free) X(TS_TST_INFO_get_time) X(TS_TST_INFO_free) \
    X(d2i_ASN1_SEQUENCE_ANY) X(ASN1_TYPE_free) X(d2i_X509_SIG) X(X509_SIG_free) X(X509_SIG_get0)                  \
    X(EVP_get_digestbyname) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)         \
    X(EVP_DigestFinal_ex) X(d2i_CMS_ContentInfo) X(CMS_ContentInfo_free) X(CMS_get0_content) X(d2i_TS_TST_INFO)  \
    X(ASN1_get_object) X(ASN1_item_i2d) X(PKCS7_ATTR_VERIFY_it) X(PKCS7_digest_from_attributes) X(EVP_Digest)     \
    X(EVP_DigestVerifyInit) X(EVP_DigestVerify) X(X509_get0_pubkey) X(CMS_verify) X(TS_TST_INFO_get_msg_imprint)  \
    X(TS_MSG_IMPRINT_get_algo) X(TS_MSG_IMPRINT_get_msg) X(ERR_clear_error) X(X509_STORE_new) X(X509_STORE_free)   \
    X(X509_STORE_add_cert) X(X509_free) X(BIO_new_file) X(PEM_read_bio_X509) X(X509_STORE_CTX_new)                \
    X(X509_STORE_CTX_free) X(X509_STORE_CTX_init) X(X509_STORE_CTX_set_purpose) X(X509_STORE_CTX_set_time)         \
    X(X509_verify_cert) X(X509_STORE_CTX_get_error) X(X509_verify_cert_error_string)                               \
    X(X509_STORE_CTX_get_current_cert) X(X509_STORE_CTX_get0_chain) X(CMS_get0_signers) X(CMS_get1_certs)        \
    X(OPENSSL_sk_free)

namespace velmo {

struct Crypto {
#define VELMO_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VELMO_CRYPTO_FUNCTIONS(VELMO_CRYPTO_MEMBER)
#undef VELMO_CRYPTO_MEMBER
    std::string problem;  // why the library cannot be used; empty when it can
};

// The table, loaded once, by whichever thread asks first; its `problem`
// says why it cannot be used.
const Crypto& crypto();

}  // namespace velmo
