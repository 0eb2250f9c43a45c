#error "a header of the consumer was taken for one of Velmo's: image/format/status.h"
