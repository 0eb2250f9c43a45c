#error "a header of the consumer was taken for one of Velmo's: image/decode/header_records.h"
