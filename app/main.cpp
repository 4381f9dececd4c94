#include "application.h"
#include "u_cek_database.h"

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    auto *f_cek_database = new Tf_cek_database; // deletes itself when closed
    f_cek_database->show();
    return application.exec();
}
